/*
 * Provides the fixture for the robust restore tests. SetUp gives each sandbox a panel tree: the
 * database password, a config file with the paths, an empty store and mailnames directory, and a
 * spamd.masked file in the state directory. run_in starts a program in a sandbox with the database
 * socket in its environment. registry_fingerprint, mailnames_state and tree_state turn the store,
 * the mail tree and the private trees into comparable snapshots, and line_differences renders two
 * snapshots as "-"/"+" lines. generated_panel_sql and write_generated_qmail_files build a larger
 * panel and matching .qmail files from the same rules on the mailbox number.
 */
#include "restore_robust_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kcptest {
namespace {

namespace fs = std::filesystem;

// These are the roots that tree_state walks. A root that cannot be opened simply contributes no
// entries.
constexpr const char *kPrivateTrees[] = {"/etc/kcp",        "/usr/local/kcp", "/var/qmail", "/usr/lib/kelto-9.0",
                                         "/var/lock/files", kStateDir};

std::string read_host_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

// Newlines and other control bytes visible, so one entry stays one line.
std::string printable(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == '\\') {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Since it is fed from lstat results, links are reported as 'l' and not by the type of their
// target.
char type_letter(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return 'd';
    }
    if (S_ISLNK(mode)) {
        return 'l';
    }
    return S_ISREG(mode) ? 'f' : '?';
}

// A regular file with mode 0600 owned by 1234:5678 gives "f0600 1234:5678".
std::string mode_and_owner(const struct stat &st)
{
    char text[64];
    snprintf(text, sizeof text, "%c%04o %u:%u", type_letter(st.st_mode), static_cast<unsigned>(st.st_mode & 07777),
             static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
    return text;
}

// Content of a regular file, target of a link, nothing for the rest.
std::string what_is_there(const fs::path &path, const struct stat &st)
{
    if (S_ISLNK(st.st_mode)) {
        return "-> " + fs::read_symlink(path).string();
    }
    return S_ISREG(st.st_mode) ? printable(read_host_file(path)) : std::string();
}

// Record name -> "{recipient}" (its recipient file's first line), or
// "{partial}" for a record without one.
std::map<std::string, std::string> record_keys(const fs::path &info)
{
    std::map<std::string, std::string> keys;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(info, ec)) {
        const std::string name = entry.path().filename();
        std::string recipient = "partial";
        if (!entry.is_symlink() && fs::is_regular_file(entry.path() / "recipient")) {
            recipient = read_host_file(entry.path() / "recipient");
            recipient = "recipient " + printable(recipient.substr(0, recipient.find('\n')));
        }
        keys[name] = "{" + recipient + "}";
    }
    return keys;
}

}  // namespace

void RobustRestoreTest::SetUp()
{
    RestoreTest::SetUp();
    prepare_panel_tree(sandbox_);
}

// Takes the sandbox as a parameter, so any sandbox can be prepared, not only the fixture's own.
void RobustRestoreTest::prepare_panel_tree(Sandbox &box)
{
    box.write_file("/etc/kcp/.kcp.shadow", db().password() + "\n", 0600);
    box.write_file("/etc/kcp/kcp.conf",
                   "# Kelto panel paths\nPRODUCT_ROOT_D /usr/local/kcp\nKELTO_MAILNAMES_D /var/qmail/mailnames\n");
    box.make_dir(std::string(kStore) + "/info");
    box.make_dir(kMailnames);
    box.write_file(std::string(kStateDir) + "/spamd.masked", "");
}

RunResult RobustRestoreTest::run_in(Sandbox &box, const std::vector<std::string> &argv,
                                    std::vector<std::pair<std::string, std::string>> bind_over, bool standins)
{
    RunOptions options;
    options.argv = argv;
    options.env = {{"MYSQL_UNIX_PORT", db().socket()}};
    options.standins = standins;
    options.bind_over = std::move(bind_over);
    return box.run(options);
}

// Every path component that names a record is replaced by its record key. The randomly named
// records therefore compare equal across runs and sandboxes. The lines are sorted, as
// line_differences requires.
std::vector<std::string> RobustRestoreTest::registry_fingerprint(const Sandbox &box)
{
    const fs::path store = box.host_path(kStore);
    const std::map<std::string, std::string> keys = record_keys(store / "info");
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(store); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), store);
        // The first component of the relative path decides whether a whole subtree is skipped.
        const std::string top = *relative.begin();
        if (top == "hooks" || top == "spool") {
            it.disable_recursion_pending();  // the installed programs, not the registry
            continue;
        }
        std::string path;
        for (const fs::path &part : relative) {
            auto key = keys.find(part.string());
            path += "/" + (key != keys.end() ? key->second : printable(part.string()));
        }
        struct stat st {};
        if (lstat(it->path().c_str(), &st) != 0) {
            ADD_FAILURE() << "cannot lstat " << it->path();
            continue;
        }
        lines.push_back(path + " " + mode_and_owner(st) + " " + what_is_there(it->path(), st));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::map<std::string, std::string> RobustRestoreTest::mailnames_state(const Sandbox &box)
{
    std::map<std::string, std::string> state;
    const fs::path root = box.host_path(kMailnames);
    // No error code is passed, so a missing mailnames root raises an exception instead of giving
    // an empty state.
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) != 0) {
            ADD_FAILURE() << "cannot lstat " << entry.path();
            continue;
        }
        state[fs::relative(entry.path(), root).string()] = mode_and_owner(st) + " " + what_is_there(entry.path(), st);
    }
    return state;
}

// Unlike the other snapshots, each line also carries size and modification time, so any write or
// touch in the private trees shows up, even when the content stays the same.
std::map<std::string, std::string> RobustRestoreTest::tree_state(const Sandbox &box)
{
    std::map<std::string, std::string> state;
    for (const char *tree : kPrivateTrees) {
        const fs::path root = box.host_path(tree);
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            struct stat st {};
            if (lstat(it->path().c_str(), &st) != 0) {
                continue;  // removed meanwhile: shows as missing
            }
            std::string line = mode_and_owner(st);
            if (!S_ISDIR(st.st_mode)) {
                line += " size " + std::to_string(st.st_size);
            }
            line += " mtime " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
            if (S_ISLNK(st.st_mode)) {
                line += " -> " + fs::read_symlink(it->path()).string();
            }
            state[std::string(tree) + "/" + fs::relative(it->path(), root).string()] = line;
        }
    }
    return state;
}

// The script is placed in the sandbox's scratch directory with a sh shebang and mode 0755.
std::string RobustRestoreTest::host_script(const Sandbox &box, const std::string &name, const std::string &body)
{
    const std::string path = box.scratch() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    EXPECT_EQ(chmod(path.c_str(), 0755), 0) << path;
    return path;
}

// Both inputs must be sorted. Duplicate lines are counted by multiplicity. Lines expected but
// absent come first with "- ", then lines that are present but not expected with "+ ". Equal
// inputs give an empty string.
std::string RobustRestoreTest::line_differences(const std::vector<std::string> &actual,
                                                const std::vector<std::string> &expected)
{
    std::vector<std::string> missing;
    std::vector<std::string> extra;
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    std::string text;
    for (const std::string &line : missing) {
        text += "- " + line + "\n";
    }
    for (const std::string &line : extra) {
        text += "+ " + line + "\n";
    }
    return text;
}

std::string RobustRestoreTest::line_differences(const std::map<std::string, std::string> &actual,
                                                const std::map<std::string, std::string> &expected)
{
    const auto lines = [](const std::map<std::string, std::string> &state) {
        std::vector<std::string> out;
        for (const auto &[path, what] : state) {
            out.push_back(printable(path) + " " + what);
        }
        return out;
    };
    // Each line is the printable path followed by a blank and its description.
    return line_differences(lines(actual), lines(expected));
}

std::string RobustRestoreTest::describe(const RunResult &r)
{
    return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// Mailbox k goes to domain k % domains + 1: with 3 domains, user1 goes to domain2 and user3 to
// domain1. domains must not be zero, since it is used as a divisor. Every fourth mailbox has its
// filter off. Mailbox k gets k % 3 aliases, for example user2-a and user2-b. Every fifth mailbox
// gets its own spamfilter record with id k + 1, which stays clear of record 1, and one blacklist
// entry.
std::string generated_panel_sql(unsigned mailboxes, unsigned domains)
{
    std::ostringstream sql;
    sql << "INSERT INTO Components (name, version) VALUES ('kcp-spamassassin', '4.0.1');\n"
        << "INSERT INTO misc (param, val) VALUES ('spamfilter_enabled', 'true');\n"
        << "INSERT INTO spamfilter (id, username, preferences, reject_spam) VALUES (1, '*@*', 'true', 'false');\n";
    for (unsigned d = 1; d <= domains; ++d) {
        sql << "INSERT INTO domains (id, name) VALUES (" << d << ", 'domain" << d << ".test');\n"
            << "INSERT INTO DomainServices (dom_id, type) VALUES (" << d << ", 'mail');\n";
    }
    for (unsigned k = 1; k <= mailboxes; ++k) {
        const unsigned d = k % domains + 1;
        sql << "INSERT INTO mail (id, mail_name, dom_id, spamfilter) VALUES (" << k << ", 'user" << k << "', " << d
            << ", '" << (k % 4 == 0 ? "false" : "true") << "');\n";
        for (unsigned a = 0; a < k % 3; ++a) {
            sql << "INSERT INTO mail_aliases (mn_id, alias) VALUES (" << k << ", 'user" << k << "-" << char('a' + a)
                << "');\n";
        }
        if (k % 5 == 0) {
            sql << "INSERT INTO spamfilter (id, username, preferences, reject_spam) VALUES (" << k + 1 << ", 'user" << k
                << "@domain" << d << ".test', 'true', 'false');\n"
                << "INSERT INTO spamfilter_preferences (spamfilter_id, preference, value) VALUES (" << k + 1
                << ", 'blacklist_from', '*@bulk" << k << ".test');\n";
        }
    }
    return sql.str();
}

// The same k % domains + 1 mapping is used as in generated_panel_sql, so each file lands in its
// mailbox's directory. Every third mailbox gets no file. The old-filter line is written only where
// k % 4 != 0, which is exactly where the generated filter is on. Each file is owned by 1000 + k,
// so the owner can be checked after a rewrite.
void write_generated_qmail_files(Sandbox &box, unsigned mailboxes, unsigned domains)
{
    for (unsigned k = 1; k <= mailboxes; ++k) {
        if (k % 3 == 0) {
            continue;
        }
        const std::string user = "user" + std::to_string(k);
        const std::string path =
            std::string(kMailnames) + "/domain" + std::to_string(k % domains + 1) + ".test/" + user + "/.qmail";
        std::string content = k % 4 != 0 ? "| /usr/bin/kcp-spamc -u " + user + "\n" : "";
        content += "|/usr/local/kcp/handlers/chain\n&" + user + "@backup.test\n";
        box.write_file(path, content, 0600);
        EXPECT_EQ(chown(box.host_path(path).c_str(), 1000 + k, 1000 + k), 0) << path;
    }
}

}  // namespace kcptest

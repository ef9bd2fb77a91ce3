#include "restore_fixture.h"

#include "journal.h"
#include "spamd_service.h"

#include <fstream>
#include <syslog.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kcptest {

// Set in SetUpTestSuite and released in TearDownTestSuite; SetUp, restore and sql all dereference
// it.
std::unique_ptr<MariadbServer> RestoreTest::server_;

namespace {

// Root of the handler store: info/<name>/ holds each record's files, and an empty
// <hook>/recipient/<address>/<name> file marks that record active.
constexpr char kStore[] = "/usr/local/kcp/handlers";

}  // namespace

void RestoreTest::SetUpTestSuite()
{
    server_ = std::make_unique<MariadbServer>();  // one server for the whole test program
    server_->start();
}

void RestoreTest::TearDownTestSuite()
{
    server_.reset();  // stops the server
}

void RestoreTest::SetUp()
{
    // The server outlives single tests, so its data is reset before each one; subclasses load
    // their rows only after calling this.
    server_->reset_data();
    sandbox_.write_file("/etc/kcp/.kcp.shadow", server_->password() + "\n", 0600);
    // What a panel server has before any restore: its configuration file
    // and the handler store's record table.
    sandbox_.write_file("/etc/kcp/kcp.conf",
                        "# Kelto panel paths\nPRODUCT_ROOT_D /usr/local/kcp\nKELTO_MAILNAMES_D /var/qmail/mailnames\n");
    // An empty info directory, so list_dir finds a store with no records rather than a missing
    // path.
    sandbox_.make_dir(std::string(kStore) + "/info");
    // These tests look at the commands sievectl got, not at SpamAssassin:
    // its stand-in leaves spamd alone.
    sandbox_.write_file(kcp_standins::kSpamdMaskFile, "");
}

RunResult RestoreTest::restore(const std::vector<std::string> &args,
                               std::vector<std::pair<std::string, std::string>> bind_over, bool standins)
{
    RunOptions options;
    options.argv = {kRestorePath};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    // The database client library takes MYSQL_UNIX_PORT as its default socket path, which points
    // the restore at the private server.
    options.env = {{"MYSQL_UNIX_PORT", server_->socket()}};
    options.standins = standins;
    options.bind_over = std::move(bind_over);
    return sandbox_.run(options);
}

std::vector<Command> RestoreTest::sievectl_calls() const
{
    return kcp_standins::journal_read(
        sandbox_.host_path(kcp_standins::journal_path(kcp_standins::kSievectlJournal)));
}

std::size_t RestoreTest::hooksync_calls() const
{
    return kcp_standins::journal_read(
               sandbox_.host_path(kcp_standins::journal_path(kcp_standins::kHooksyncJournal)))
        .size();
}

// Only the before-local marker is checked, so a record on another hook reads as inactive; each
// recipient file must end in a newline, and a second record for one recipient fails the test while
// the first is kept.
std::map<std::string, SpamHandler> RestoreTest::spam_handlers() const
{
    std::map<std::string, SpamHandler> handlers;
    const std::string info = std::string(kStore) + "/info";
    for (const std::string &name : sandbox_.list_dir(info)) {
        std::string recipient = sandbox_.read_file(info + "/" + name + "/recipient");
        recipient.pop_back();  // the parameter file's newline
        const std::string marker = std::string(kStore) + "/before-local/recipient/" + recipient + "/" + name;
        struct stat st {};
        const bool active = stat(sandbox_.host_path(marker).c_str(), &st) == 0;
        EXPECT_TRUE(handlers.emplace(recipient, SpamHandler{name, active}).second) << "two handlers for " << recipient;
    }
    return handlers;
}

std::map<std::string, std::string> RestoreTest::record(const std::string &name) const
{
    std::map<std::string, std::string> files;
    const std::string dir = std::string(kStore) + "/info/" + name;
    for (const std::string &entry : sandbox_.list_dir(dir)) {
        const std::string host = sandbox_.host_path(dir + "/" + entry);
        char target[4096];
        // readlink fails on anything that is not a symbolic link, which selects the file-content
        // branch; on success it writes no terminating NUL, so the returned length bounds the
        // string.
        ssize_t len = readlink(host.c_str(), target, sizeof target);
        files[entry] = len >= 0 ? "-> " + std::string(target, static_cast<std::size_t>(len))
                                : sandbox_.read_file(dir + "/" + entry);
    }
    return files;
}

std::string RestoreTest::script(const std::string &name, const std::string &body)
{
    const std::string path = sandbox_.scratch() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
}

std::vector<std::string> RestoreTest::logged(const RunResult &result)
{
    std::vector<std::string> texts;
    for (const SyslogRecord &record : result.syslog) {
        EXPECT_EQ(record.ident, kRestorePath) << record.text;
        // The configuration reader logs to LOG_USER; everything else of the
        // restore goes to LOG_AUTH.
        if (record.facility == LOG_AUTH) {
            texts.push_back(record.text);
        } else {
            EXPECT_EQ(record.facility, LOG_USER) << record.text;
        }
    }
    return texts;
}

}  // namespace kcptest

/*
 * Starts and restarts the spamd daemon for sievectl and keeps its saved options and site
 * configuration. spamd_start and spamd_restart share one path. They do nothing while the mask file
 * exists and find a running daemon through the pid file. They make sure the site configuration
 * directory exists, copying the system's .cf and .pre files into it if needed. Then they launch
 * spamd with the options spamd_options_save last wrote and poll its socket with PING until it
 * answers or the deadline passes.
 */
#include "spamd_service.h"

#include "config_write.h"
#include "kelto/spawn.h"
#include "kelto/external.h"
#include "kelto/unique_dir.h"
#include "kelto/unique_fd.h"
#include "mailbox_action.h"
#include "spam_prefs.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kcp_standins {

namespace {

constexpr FileOwner kRootFile{0, 0, 0644};
constexpr auto kPollInterval = std::chrono::milliseconds(100);

std::string base_name(const char *path)
{
    // Every path passed here must contain '/', because the text after the last one is taken.
    return std::strrchr(path, '/') + 1;
}

void report(const char *what, const char *path)
{
    // errno is read here, so call this directly after the call that failed.
    fprintf(stderr, "sievectl: %s %s: %s\n", what, path, strerror(errno));
}

bool is_config_file(const char *name)
{
    const std::string_view text(name);
    return text.ends_with(".cf") || text.ends_with(".pre");
}

// Copies the system's configuration files into the new directory dir.
int copy_system_config(int dir)
{
    kelto::UniqueDir listing(opendir(kSystemSpamConfigDir));
    if (!listing) {
        report("cannot read", kSystemSpamConfigDir);
        return -1;
    }
    while (const dirent *entry = readdir(listing.get())) {
        // Only .cf and .pre names are copied; every other entry, including "." and "..", is
        // skipped.
        if (!is_config_file(entry->d_name)) {
            continue;
        }
        std::optional<std::string> text = read_file_at(dirfd(listing.get()), entry->d_name);
        if (!text || write_file_at(dir, entry->d_name, *text, kRootFile) < 0) {
            report("cannot copy", entry->d_name);
            return -1;
        }
    }
    return 0;
}

// Removes the files of a copy that failed, then its directory; what cannot
// be removed stays, beside the site directory's place, never in it.
void remove_partial_copy(const std::string &path)
{
    kelto::UniqueDir listing(opendir(path.c_str()));
    // If opendir fails, listing stays empty and the loop never runs, but rmdir is still tried.
    while (listing) {
        const dirent *entry = readdir(listing.get());
        if (entry == nullptr) {
            break;
        }
        (void)unlinkat(dirfd(listing.get()), entry->d_name, 0);  // "." and ".." simply fail
    }
    (void)rmdir(path.c_str());  // the failure that led here is what gets reported
}

// The pid of the spamd this service started, if it still runs.
std::optional<pid_t> running_spamd()
{
    kelto::UniqueFd state = open_directory_nofollow(kStateDir);
    std::optional<std::string> text =
        state.valid() ? read_file_at(state.get(), base_name(kSpamdPidFile).c_str()) : std::nullopt;
    if (!text || text->empty()) {
        return std::nullopt;
    }
    const pid_t pid = static_cast<pid_t>(std::atol(text->c_str()));
    // Refusing pid 0, 1 and negatives matters because kill with 0 or a negative pid targets a
    // process group. kill(pid, 0) sends nothing; it only tests that the process exists and may be
    // signalled.
    if (pid <= 1 || kill(pid, 0) != 0) {
        return std::nullopt;
    }
    // A reused pid is no spamd of ours.
    kelto::UniqueFd proc = open_directory_nofollow("/proc/" + std::to_string(pid));
    std::optional<std::string> command = proc.valid() ? read_file_at(proc.get(), "cmdline") : std::nullopt;
    // Without this check, a stale pid file whose number now belongs to another process would make
    // start skip the launch and make restart stop that process.
    if (!command || command->find("spamd") == std::string::npos) {
        return std::nullopt;
    }
    return pid;
}

// True when a spamd answers PING on the socket.
bool spamd_answers()
{
    kelto::UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", kelto::external::kSpamdSocket);
    if (!sock.valid() || connect(sock.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        return false;
    }
    static constexpr char kPing[] = "PING SPAMC/1.5\r\n\r\n";
    if (send(sock.get(), kPing, sizeof kPing - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kPing - 1)) {
        return false;
    }
    char reply[128];
    // A single read of at most 127 bytes, leaving room within reply; the socket closes when sock
    // goes out of scope.
    ssize_t got = recv(sock.get(), reply, sizeof reply - 1, 0);
    return got > 0 && std::string_view(reply, static_cast<std::size_t>(got)).find("PONG") != std::string_view::npos;
}

bool masked()
{
    struct stat st;
    // lstat means the mask file's mere existence masks spamd, even as a dangling symbolic link.
    return lstat(kSpamdMaskFile, &st) == 0;
}

std::vector<std::string> spamd_arguments(const SpamdOptions &options)
{
    std::vector<std::string> args = {
        kSpamdProgram,
        "--daemonize",
        // Tests and demonstrations have no network: local tests only.
        "--local",
        "--username=" + std::string(kSpamdUser),
        "--socketpath=" + std::string(kelto::external::kSpamdSocket),
        "--socketmode=0666",
        "--max-children=" + std::to_string(options.max_children),
        "--pidfile=" + std::string(kSpamdPidFile),
        "--syslog=" + std::string(kSpamdLogFile),
        "--siteconfigpath=" + std::string(kSiteConfigDir),
        // Never a user's home configuration: there are no such users.
        "--nouser-config",
        // spam-learn teaches each mailbox's corrections (spamc -L).
        "--allow-tell",
    };
    if (options.user_configs) {
        // %d and %l are spamd's placeholders for the domain and local part of the user name a
        // client gives, so each mailbox reads its own user_prefs directory.
        args.push_back("--virtual-config-dir=" + std::string(kMailnamesDir) + "/%d/%l/" + kUserPrefsDirName);
    }
    return args;
}

// Runs spamd, which puts itself in the background, then waits until it
// answers.
int launch_spamd(const SpamdOptions &options)
{
    std::vector<std::string> args = spamd_arguments(options);
    std::vector<char *> argv;
    for (std::string &arg : args) {
        // argv points into the strings of args, which must stay alive until spawn has run.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // A socket left by a daemon that died would stop the new one binding.
    (void)unlink(kelto::external::kSpamdSocket);  // nothing there is fine too
    // spamd forks its daemon and ends; what it says goes to our standard error.
    kelto::SpawnPlan plan;
    plan.path = kSpamdProgram;
    plan.argv = argv.data();
    plan.slots = {kelto::ChildSlot::dev_null(), kelto::ChildSlot::from(STDERR_FILENO), kelto::ChildSlot::inherit()};
    kelto::Spawned started = kelto::spawn(plan);
    if (!started) {
        fprintf(stderr, "sievectl: cannot start %s: %s\n", kSpamdProgram, strerror(started.error));
        return -1;
    }
    if (started.child->wait().result() != 0) {
        fprintf(stderr, "sievectl: %s did not start (see %s)\n", kSpamdProgram, kSpamdLogFile);
        return -1;
    }
    // Polls every 100 ms until the deadline, since the daemon may take several attempts before it
    // answers after the launcher exits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSpamdStartSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (spamd_answers()) {
            return 0;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    fprintf(stderr, "sievectl: spamd does not answer on %s (see %s)\n", kelto::external::kSpamdSocket,
            kSpamdLogFile);
    return -1;
}

int stop_spamd(pid_t pid)
{
    // ESRCH means the process is already gone, which counts as stopped.
    if (kill(pid, SIGTERM) != 0 && errno != ESRCH) {
        fprintf(stderr, "sievectl: cannot stop spamd %d: %s\n", static_cast<int>(pid), strerror(errno));
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSpamdStopSeconds);
    // Waits until the pid is gone, so a restart does not launch a second daemon beside the old
    // one.
    while (kill(pid, 0) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            fprintf(stderr, "sievectl: spamd %d does not stop\n", static_cast<int>(pid));
            return -1;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return 0;
}

}  // namespace

int site_config_ensure()
{
    struct stat st;
    // Anything already at the path counts as present, even a file or a symbolic link. Its contents
    // are not checked, so edits sievectl made there survive later starts.
    if (lstat(kSiteConfigDir, &st) == 0) {
        return 0;
    }
    // Built beside its place and renamed into it: never a half copy.
    std::string building = std::string(kSiteConfigDir) + ".new.XXXXXX";
    // mkdtemp creates the directory with mode 0700, hence the fchmod to 0755 below.
    if (mkdtemp(building.data()) == nullptr) {
        report("cannot make", building.c_str());
        return -1;
    }
    kelto::UniqueFd dir(open(building.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid() || fchmod(dir.get(), 0755) != 0 || copy_system_config(dir.get()) != 0 ||
        rename(building.c_str(), kSiteConfigDir) != 0) {
        report("cannot fill", kSiteConfigDir);
        remove_partial_copy(building);
        return -1;
    }
    return 0;
}

int spamd_options_save(const SpamdOptions &options)
{
    // SpamPrefs is reused only for its key-value lines and header. On load the header is skipped
    // because no sscanf pattern matches it.
    SpamPrefs lines("");
    lines.set("max_children", std::to_string(options.max_children));
    lines.set("server_configs", options.server_configs ? "yes" : "no");
    lines.set("user_configs", options.user_configs ? "yes" : "no");
    kelto::UniqueFd state = open_directory_nofollow(kStateDir);
    if (!state.valid() || write_file_at(state.get(), base_name(kSpamdOptionsFile).c_str(), lines.text(), kRootFile) < 0) {
        report("cannot write", kSpamdOptionsFile);
        return -1;
    }
    return 0;
}

SpamdOptions spamd_options_load()
{
    SpamdOptions options;
    kelto::UniqueFd state = open_directory_nofollow(kStateDir);
    std::optional<std::string> text =
        state.valid() ? read_file_at(state.get(), base_name(kSpamdOptionsFile).c_str()) : std::nullopt;
    if (!text) {
        return options;
    }
    unsigned children = 0;
    char server[8] = "", user[8] = "";
    for (std::string_view rest = *text; !rest.empty();) {
        std::string line(rest.substr(0, rest.find('\n')));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        // A zero or unreadable max_children keeps the default, and any flag value other than yes
        // sets false. %7s leaves room for the terminator in the eight-byte buffers.
        if (std::sscanf(line.c_str(), "max_children %u", &children) == 1 && children > 0) {
            options.max_children = children;
        } else if (std::sscanf(line.c_str(), "server_configs %7s", server) == 1) {
            options.server_configs = std::string_view(server) == "yes";
        } else if (std::sscanf(line.c_str(), "user_configs %7s", user) == 1) {
            options.user_configs = std::string_view(user) == "yes";
        }
    }
    return options;
}

int spamd_start()
{
    // Any spamd answering on the socket, whether this service started it or not, counts as
    // running.
    if (masked() || running_spamd() || spamd_answers()) {
        return 0;
    }
    return site_config_ensure() == 0 ? launch_spamd(spamd_options_load()) : -1;
}

int spamd_restart()
{
    if (masked()) {
        return 0;
    }
    if (std::optional<pid_t> pid = running_spamd()) {
        if (stop_spamd(*pid) != 0) {
            return -1;
        }
    } else if (spamd_answers()) {
        fprintf(stderr, "sievectl: the spamd on %s was not started by sievectl; not restarting it\n",
                kelto::external::kSpamdSocket);
        return -1;
    }
    // Uses the options last saved by start, so a restart keeps max_children and both configuration
    // flags.
    return site_config_ensure() == 0 ? launch_spamd(spamd_options_load()) : -1;
}

}  // namespace kcp_standins

// learn-loop LIST SPAMC SOCKET: for each line "TYPE ADDRESS FILE" of LIST,
// runs SPAMC -L TYPE -u ADDRESS -U SOCKET with FILE as its standard input
// and /dev/null as its output, one after the other, each waited for before
// the next starts (posix_spawn, waitpid). The baseline of the learning
// benchmark: the spamc runs that teaching N corrections cannot avoid, made
// by the smallest loop that makes them. Exits 0 when every run exited 0, 1
// otherwise (and says which).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>

extern char **environ;

namespace {

bool learn_once(const char *spamc, const char *socket, std::string type, std::string address, const std::string &file)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char learn[] = "-L", user[] = "-u", unix_socket[] = "-U";
    char *const argv[] = {const_cast<char *>(spamc), learn, type.data(), user, address.data(), unix_socket,
                          const_cast<char *>(socket), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, spamc, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        (void)fprintf(stderr, "learn-loop: posix_spawn %s: %s\n", spamc, strerror(rc));
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            (void)fprintf(stderr, "learn-loop: waitpid: %s\n", strerror(errno));
            return false;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        (void)fprintf(stderr, "learn-loop: spamc -L %s -u %s < %s ended with status %d\n", type.c_str(),
                      address.c_str(), file.c_str(), status);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        (void)fputs("usage: learn-loop LIST SPAMC SOCKET\n", stderr);
        return 2;
    }
    std::ifstream list(argv[1]);
    if (!list) {
        (void)fprintf(stderr, "learn-loop: cannot read %s\n", argv[1]);
        return 2;
    }
    for (std::string line; std::getline(list, line);) {
        std::istringstream words(line);
        std::string type, address, file;
        if (!(words >> type >> address >> file)) {
            (void)fprintf(stderr, "learn-loop: bad line: %s\n", line.c_str());
            return 2;
        }
        if (!learn_once(argv[2], argv[3], type, address, file)) {
            return 1;
        }
    }
    return 0;
}

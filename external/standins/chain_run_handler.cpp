#include "chain.h"

#include "kelto/spawn.h"
#include "kelto/handlers.h"
#include "kelto/log.h"
#include "kelto/path_component.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kcp_standins {

namespace {

// The program a record names: the text of its executable link, which must
// be an absolute path.
std::optional<std::string> handler_program(const std::string &name)
{
    const std::string link = std::string(kelto::handlers::kInfoDir) + "/" + name + "/" +
                             kelto::handlers::kParamExecutable;
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) {
        kelto_log(LOG_ERR, "Handler %s has no usable executable link: %s", name.c_str(),
                  length < 0 ? strerror(errno) : "too long");
        return std::nullopt;
    }
    if (target[0] != '/') {
        kelto_log(LOG_ERR, "Handler %s: executable '%.*s' is not an absolute path", name.c_str(),
                  static_cast<int>(length), target);
        return std::nullopt;
    }
    return std::string(target, static_cast<std::size_t>(length));
}

// The record's context; a record made with an empty context has no file.
std::optional<std::string> handler_context(const std::string &name)
{
    const std::string path = std::string(kelto::handlers::kInfoDir) + "/" + name + "/" +
                             kelto::handlers::kParamContext;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
        return std::string();
    }
    return handler_get_param(name.c_str(), kelto::handlers::kParamContext);
}

// Runs the handler with the message on standard input and its two streams
// into spool files; its exit code, or -1 when it could not start or did not
// exit.
int run_handler(const std::string &name, const std::string &program, char *const argv[], int message, int output,
                int errors)
{
    kelto::SpawnPlan plan;
    plan.path = program.c_str();
    plan.argv = argv;
    plan.slots = {kelto::ChildSlot::from(message), kelto::ChildSlot::from(output), kelto::ChildSlot::from(errors)};
    kelto::Spawned started = kelto::spawn(plan);
    if (!started) {
        kelto_log(LOG_ERR, "Unable to start handler %s (%s): %s", name.c_str(), program.c_str(),
                  strerror(started.error));
        return -1;
    }
    const pid_t pid = started.child->pid();
    const kelto::ChildEnd end = started.child->wait();
    if (end.kind == kelto::ChildEnd::Kind::WaitFailed) {
        kelto_log(LOG_ERR, "Unable to wait for handler process %d: %s", static_cast<int>(pid), strerror(end.error));
    }
    return end.result();
}

off_t file_size(int fd)
{
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        kelto_log(LOG_ERR, "Unable to stat a temporary file: %s", strerror(errno));
        return -1;
    }
    return info.st_size;
}

// The last kVerdictSize bytes of the handler's standard error (fewer when
// it wrote less); everything before them goes to our standard error.
std::optional<std::string> take_verdict(int errors)
{
    const off_t size = file_size(errors);
    if (size < 0) {
        return std::nullopt;
    }
    const off_t verdict_at = size > static_cast<off_t>(kVerdictSize) ? size - static_cast<off_t>(kVerdictSize) : 0;
    char tail[kVerdictSize];
    const ssize_t got = pread(errors, tail, sizeof tail, verdict_at);
    if (got < 0) {
        kelto_log(LOG_ERR, "Unable to read a handler's standard error: %s", strerror(errno));
        return std::nullopt;
    }
    if (verdict_at > 0 && chain_rewind(errors)) {
        // The handler's own messages are only passed on: the verdict counts.
        (void)chain_copy(errors, STDERR_FILENO, verdict_at);
    }
    return std::string(tail, static_cast<std::size_t>(got));
}

// A handler that passes on nothing for a message that was something has
// lost it, whatever it says.
bool lost_message(int input, int output)
{
    return file_size(output) == 0 && file_size(input) != 0;
}

}  // namespace

ChainVerdict chain_run_handler(const std::string &name, const ChainCall &call, kelto::UniqueFd &message)
{
    if (const char *problem = kelto::path_component_problem(name)) {
        kelto_log(LOG_ERR, "Invalid handler name '%s': %s", name.c_str(), problem);
        return ChainVerdict::Failure;
    }
    std::optional<std::string> program = handler_program(name);
    std::optional<std::string> context = handler_context(name);
    kelto::UniqueFd output = chain_spool_file();
    kelto::UniqueFd errors = chain_spool_file();
    if (!program || !context || !output.valid() || !errors.valid() || !chain_rewind(message.get())) {
        return ChainVerdict::Failure;
    }

    std::vector<char *> argv = {program->data(), const_cast<char *>(call.action.c_str()), context->data(),
                                const_cast<char *>(call.mailbox->mailname.c_str()), nullptr};
    const int exit_code = run_handler(name, *program, argv.data(), message.get(), output.get(), errors.get());

    std::optional<std::string> tail = take_verdict(errors.get());
    if (!tail) {
        return ChainVerdict::Failure;
    }
    const ChainVerdict verdict = chain_verdict(*tail, exit_code);
    if (verdict == ChainVerdict::Failure) {
        // No verdict: those last bytes were the handler's own words too.
        (void)chain_write(STDERR_FILENO, *tail);  // diagnostics only
        kelto_log(LOG_ERR, "Handler %s (%s) failed: exit status %d", name.c_str(), program->c_str(), exit_code);
        return verdict;
    }
    if (verdict == ChainVerdict::Pass) {
        if (lost_message(message.get(), output.get())) {
            kelto_log(LOG_ERR, "Handler %s passed on an empty message", name.c_str());
            return ChainVerdict::Failure;
        }
        if (!chain_rewind(output.get())) {
            return ChainVerdict::Failure;
        }
        message = std::move(output);
    }
    return verdict;
}

}  // namespace kcp_standins

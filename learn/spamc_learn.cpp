#include "spamc_learn.h"

#include "learn_paths.h"
#include "spamd_probe.h"
#include "kelto/file_helpers.h"
#include "kelto/spawn.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

char *arg(const char *text)
{
    return const_cast<char *>(text);  // posix_spawn takes char *const[] and changes nothing
}

std::string failure(const char *what, int error)
{
    return std::string(what) + ": " + strerror(error);
}

// The message as a file of its own for spamc's standard input: memory
// that only this process and its child see, gone when both close it.
kelto::UniqueFd message_file(std::string_view message)
{
    kelto::UniqueFd fd(memfd_create("spam-learn-message", MFD_CLOEXEC));
    if (!fd.valid() || !write_all(fd.get(), message) || lseek(fd.get(), 0, SEEK_SET) != 0) {
        return kelto::UniqueFd();
    }
    return fd;
}

// Why spamc failed, asked of spamd itself.
SpamcOutcome judged_failure(std::string detail, const std::string &address)
{
    switch (spamd_tell_probe(learn::kSpamdSocket, address)) {
    case SpamdTell::refuses:
        return {SpamcLearned::refused, std::move(detail)};
    case SpamdTell::down:
        return {SpamcLearned::spamd_down, std::move(detail)};
    case SpamdTell::accepts:
    case SpamdTell::unknown:
        break;
    }
    return {SpamcLearned::failed, std::move(detail)};
}

}  // namespace

SpamcOutcome spamc_learn(std::string_view message, const char *learn_type, const std::string &address)
{
    const kelto::UniqueFd input = message_file(message);
    if (!input.valid()) {
        return {SpamcLearned::failed, failure("cannot hold the message for spamc", errno)};
    }
    char *const argv[] = {arg(learn::kSpamcPath), arg("-L"), arg(learn_type), arg("-u"), arg(address.c_str()),
                          arg("-U"), arg(learn::kSpamdSocket), nullptr};
    kelto::SpawnPlan plan;
    plan.path = learn::kSpamcPath;
    plan.argv = argv;
    // spamc's "Message successfully un/learned" is of no use to anybody;
    // its complaints are told by its exit status.
    plan.slots = {kelto::ChildSlot::from(input.get()), kelto::ChildSlot::dev_null(), kelto::ChildSlot::dev_null()};
    kelto::Spawned started = kelto::spawn(plan);
    if (!started) {
        return {SpamcLearned::failed, failure("cannot start spamc", started.error)};
    }
    const kelto::ChildEnd end = started.child->wait();
    if (end.exited() && end.code == 0) {
        return {SpamcLearned::learned, {}};
    }
    if (end.kind == kelto::ChildEnd::Kind::WaitFailed) {
        return {SpamcLearned::failed, failure("cannot wait for spamc", end.error)};
    }
    return judged_failure(end.exited() ? "spamc ended with exit status " + std::to_string(end.code)
                                       : "spamc was killed by signal " + std::to_string(end.signal),
                          address);
}

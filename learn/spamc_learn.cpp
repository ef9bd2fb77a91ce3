#include "spamc_learn.h"

#include "learn_paths.h"
#include "kelto/spawn.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// spamc's exit statuses with -L (sysexits.h): spamd answered that it
// takes no TELL commands; spamc found no socket to connect to, or one that
// nobody listens on (a spamd that died).
constexpr int kSpamcRefused = 74;       // EX_IOERR
constexpr int kSpamcNoSpamd = 70;       // EX_SOFTWARE
constexpr int kSpamcDeadSocket = 69;    // EX_UNAVAILABLE

char *arg(const char *text)
{
    return const_cast<char *>(text);  // posix_spawn takes char *const[] and changes nothing
}

}  // namespace

SpamcOutcome spamc_learn(int fd, const char *learn_type, const std::string &address)
{
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return {SpamcLearned::failed, std::string("cannot rewind the message: ") + strerror(errno)};
    }
    char *const argv[] = {arg(learn::kSpamcPath), arg("-L"), arg(learn_type), arg("-u"), arg(address.c_str()),
                          arg("-U"), arg(learn::kSpamdSocket), nullptr};
    kelto::SpawnPlan plan;
    plan.path = learn::kSpamcPath;
    plan.argv = argv;
    // spamc's "Message successfully un/learned" is of no use to anybody;
    // its complaints are told by its exit status.
    plan.slots = {kelto::ChildSlot::from(fd), kelto::ChildSlot::dev_null(), kelto::ChildSlot::dev_null()};
    kelto::Spawned started = kelto::spawn(plan);
    if (!started) {
        return {SpamcLearned::failed, std::string("cannot start spamc: ") + strerror(started.error)};
    }
    const kelto::ChildEnd end = started.child->wait();
    if (!end.exited()) {
        return {SpamcLearned::failed, end.kind == kelto::ChildEnd::Kind::WaitFailed
                                          ? std::string("cannot wait for spamc: ") + strerror(end.error)
                                          : "spamc was killed by signal " + std::to_string(end.signal)};
    }
    switch (end.code) {
    case 0:
        return {SpamcLearned::learned, {}};
    case kSpamcRefused:
        return {SpamcLearned::refused, {}};
    case kSpamcNoSpamd:
    case kSpamcDeadSocket:
        return {SpamcLearned::spamd_down, {}};
    default:
        return {SpamcLearned::failed, "spamc ended with exit status " + std::to_string(end.code)};
    }
}

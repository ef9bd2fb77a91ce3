#include "mailbox_learn.h"

#include "learn_memory.h"
#include "learn_paths.h"
#include "maildir_dirs.h"
#include "message_file.h"
#include "spam_mark.h"
#include "spamc_learn.h"
#include "kelto/log.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <stdio.h>
#include <vector>

namespace {

constexpr std::array<const char *, 2> kSubdirs = {learn::kNewDir, learn::kCurDir};
constexpr std::size_t kNew = 0;

const char *learn_type(Lesson lesson)
{
    return lesson == Lesson::spam ? "spam" : "ham";
}

// name with control characters shown as "?": it goes on a terminal.
std::string printable(const std::string &name)
{
    std::string shown = name;
    for (char &c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return shown;
}

// One of the two folders: the Spam folder, whose unmarked messages are
// taught as spam, and the ham folder.
struct Folder {
    std::string name;
    Lesson teaches;
    kelto::UniqueFd fd;  // invalid when the mailbox has no such folder
    // The listings of new/ and cur/ this run made (those that changed
    // since the mark).
    std::array<std::optional<std::vector<DirName>>, 2> listed;
};

// A file met in a listing.
struct Candidate {
    Folder *folder;
    std::size_t sub;
    kelto::UniqueFd *dir;
    DirName entry;
    std::string unique;
};

class MailboxLearner {
public:
    MailboxLearner(LearnRun &run, const std::string &domain, const std::string &local)
        : run_(run), address_(local + "@" + domain), path_(run.mailnames + "/" + domain + "/" + local)
    {
    }

    void learn(int domain_dir, const std::string &local);

private:
    bool open_mailbox(int domain_dir, const std::string &local);
    bool open_folder(Folder &folder);
    bool list_changed(Folder &folder);
    void handle(const Candidate &candidate);
    void teach(const Candidate &candidate, MessageFile &message, Lesson lesson);
    void return_ham(const Candidate &candidate);
    std::optional<std::set<std::string>> names_present();
    void save();

    void fail() { failed_ = true; ++run_.tally.failures; }
    std::string folder_path(const Folder &folder) const
    {
        return path_ + "/" + learn::kMaildirName + "/" + folder.name;
    }
    std::string file_path(const Candidate &candidate) const
    {
        return folder_path(*candidate.folder) + "/" + kSubdirs[candidate.sub] + "/" + printable(candidate.entry.name);
    }
    // Opens name below dir; absent is not reported, a link or anything
    // else that went wrong is.
    OpenedDir open_or_report(int dir, const char *name, const std::string &path);

    LearnRun &run_;
    const std::string address_;
    const std::string path_;
    kelto::UniqueFd maildir_;
    kelto::UniqueFd store_dir_;
    kelto::UniqueFd inbox_cur_;
    time_t mark_ = 0;
    std::array<Folder, 2> folders_;
    std::array<std::array<kelto::UniqueFd, 2>, 2> subdirs_;
    LearnMemory memory_;
    LearnMemory remembered_;  // as read
    std::set<std::string> met_;
    std::set<std::string> returned_;
    bool failed_ = false;
};

OpenedDir MailboxLearner::open_or_report(int dir, const char *name, const std::string &path)
{
    OpenedDir opened = open_dir_below(dir, name);
    if (opened.state == OpenedDir::State::refused) {
        kelto_log(LOG_ERR, "%s is a link or no directory; not read", path.c_str());
        fail();
    } else if (opened.state == OpenedDir::State::failed) {
        kelto_log(LOG_ERR, "Unable to open %s: %s", path.c_str(), strerror(opened.error));
        fail();
    }
    return opened;
}

bool MailboxLearner::open_mailbox(int domain_dir, const std::string &local)
{
    OpenedDir mailbox = open_or_report(domain_dir, local.c_str(), path_);
    if (!mailbox.opened()) {
        run_.tally.without_maildir += mailbox.state == OpenedDir::State::absent ? 1 : 0;
        return false;
    }
    OpenedDir maildir = open_or_report(mailbox.fd.get(), learn::kMaildirName, path_ + "/" + learn::kMaildirName);
    if (!maildir.opened()) {
        run_.tally.without_maildir += maildir.state == OpenedDir::State::absent ? 1 : 0;
        return false;
    }
    const std::string store_path = path_ + "/" + learn::kSpamAssassinDirName;
    OpenedDir store = open_or_report(mailbox.fd.get(), learn::kSpamAssassinDirName, store_path);
    if (!store.opened()) {
        run_.tally.without_store_dir += store.state == OpenedDir::State::absent ? 1 : 0;
        return false;
    }
    maildir_ = std::move(maildir.fd);
    store_dir_ = std::move(store.fd);
    ++run_.tally.mailboxes;
    if (memory_mark(store_dir_.get(), &mark_) != 0) {
        kelto_log(LOG_ERR, "Unable to use %s/%s: %s", store_path.c_str(), learn::kMemoryFileName,
                  errno == ELOOP ? "it is a link" : errno == EINVAL ? "it is no regular file" : strerror(errno));
        fail();
        return false;
    }
    return true;
}

bool MailboxLearner::open_folder(Folder &folder)
{
    OpenedDir opened = open_or_report(maildir_.get(), folder.name.c_str(), folder_path(folder));
    if (opened.opened()) {
        folder.fd = std::move(opened.fd);
    }
    return opened.opened() || opened.state == OpenedDir::State::absent;
}

// Lists new/ and cur/ of folder where they changed since the mark. False
// after a report when one cannot be opened or read.
bool MailboxLearner::list_changed(Folder &folder)
{
    const std::size_t index = static_cast<std::size_t>(&folder - folders_.data());
    for (std::size_t sub = 0; sub < kSubdirs.size(); ++sub) {
        if (!changed_since(folder.fd.get(), kSubdirs[sub], mark_)) {
            continue;
        }
        const std::string path = folder_path(folder) + "/" + kSubdirs[sub];
        OpenedDir dir = open_or_report(folder.fd.get(), kSubdirs[sub], path);
        if (dir.state == OpenedDir::State::absent) {
            continue;
        }
        if (!dir.opened()) {
            return false;
        }
        folder.listed[sub] = list_names(dir.fd.get());
        if (!folder.listed[sub]) {
            kelto_log(LOG_ERR, "Unable to list %s: %s", path.c_str(), strerror(errno));
            fail();
            return false;
        }
        subdirs_[index][sub] = std::move(dir.fd);
    }
    return true;
}

void MailboxLearner::learn(int domain_dir, const std::string &local)
{
    if (!open_mailbox(domain_dir, local)) {
        return;
    }
    folders_[0].name = learn::kSpamFolderName;
    folders_[0].teaches = Lesson::spam;
    folders_[1].name = run_.options.ham_folder;
    folders_[1].teaches = Lesson::ham;
    bool listed_any = false;
    for (Folder &folder : folders_) {
        if (!open_folder(folder) || (folder.fd.valid() && !list_changed(folder))) {
            return;  // reported; nothing of this mailbox is taught before its folders can be read
        }
        for (const auto &listing : folder.listed) {
            listed_any = listed_any || listing.has_value();
        }
    }
    if (!listed_any) {
        return;  // nothing changed since the mark: nothing read, nothing started
    }

    std::optional<LearnMemory> memory = memory_read(store_dir_.get());
    if (!memory) {
        kelto_log(LOG_ERR, "Unable to read %s/%s/%s: %s", path_.c_str(), learn::kSpamAssassinDirName,
                  learn::kMemoryFileName, strerror(errno));
        fail();
        return;
    }
    memory_ = *memory;
    remembered_ = std::move(*memory);

    for (std::size_t f = 0; f < folders_.size(); ++f) {
        for (std::size_t sub = 0; sub < kSubdirs.size(); ++sub) {
            if (!folders_[f].listed[sub]) {
                continue;
            }
            for (const DirName &entry : *folders_[f].listed[sub]) {
                if (run_.stopped) {
                    break;
                }
                handle({&folders_[f], sub, &subdirs_[f][sub], entry, unique_name(entry.name)});
            }
        }
    }
    save();
}

void MailboxLearner::handle(const Candidate &candidate)
{
    // A message moved from new/ to cur/ while the run listed both is met twice.
    if (!met_.insert(candidate.unique).second) {
        return;
    }
    const Lesson wanted = candidate.folder->teaches;
    const auto known = memory_.lessons.find(candidate.unique);
    const bool taught_ham = known != memory_.lessons.end() && known->second == Lesson::ham;
    if (known != memory_.lessons.end()) {
        // In the Spam folder, only a message taught as ham is new: its user
        // moved it back. In the ham folder, everything not taught as ham
        // (or too large or empty to be taught) is.
        const bool done = wanted == Lesson::spam ? !taught_ham
                                                 : known->second == Lesson::ham || known->second == Lesson::skipped;
        if (done) {
            return;
        }
    }

    ++run_.tally.judged;
    const int dir = candidate.dir->get();
    if (!listed_as_file(dir, candidate.entry)) {
        ++run_.tally.not_a_file;
        return;
    }
    MessageFile message = open_message(dir, candidate.entry.name.c_str());
    switch (message.state) {
    case MessageFile::State::opened:
        break;
    case MessageFile::State::vanished:
        --run_.tally.judged;  // moved on: the run that lists where it went judges it
        return;
    case MessageFile::State::not_a_file:
        ++run_.tally.not_a_file;
        return;
    case MessageFile::State::failed:
        kelto_log(LOG_ERR, "Unable to open %s: %s", file_path(candidate).c_str(), strerror(message.error));
        fail();
        return;
    }
    if (message.size == 0 || static_cast<unsigned long>(message.size) > learn::kSpamcSizeLimitBytes) {
        ++(message.size == 0 ? run_.tally.empty : run_.tally.too_large);
        memory_.lessons[candidate.unique] = Lesson::skipped;
        return;
    }
    if (wanted == Lesson::spam && !taught_ham) {
        const std::optional<bool> marked = read_spam_mark(message.fd.get(), static_cast<std::size_t>(message.size));
        if (!marked) {
            kelto_log(LOG_ERR, "Unable to read %s: %s", file_path(candidate).c_str(), strerror(errno));
            fail();
            return;
        }
        if (*marked) {
            ++run_.tally.marked;
            memory_.lessons[candidate.unique] = Lesson::marked;
            return;
        }
    }
    teach(candidate, message, wanted);
}

void MailboxLearner::teach(const Candidate &candidate, MessageFile &message, Lesson lesson)
{
    if (run_.options.dry_run) {
        printf("%s %s %s/%s %s\n", address_.c_str(), printable(candidate.folder->name).c_str(),
               kSubdirs[candidate.sub], printable(candidate.entry.name).c_str(), learn_type(lesson));
        ++(lesson == Lesson::spam ? run_.tally.learned_spam : run_.tally.learned_ham);
        return;
    }
    const SpamcOutcome outcome = spamc_learn(message.fd.get(), learn_type(lesson), address_);
    switch (outcome.result) {
    case SpamcLearned::learned:
        ++(lesson == Lesson::spam ? run_.tally.learned_spam : run_.tally.learned_ham);
        memory_.lessons[candidate.unique] = lesson;
        if (lesson == Lesson::ham && run_.options.return_ham) {
            return_ham(candidate);
        }
        return;
    case SpamcLearned::refused:
        kelto_log(LOG_ERR, "spamd does not accept learning; start it with --allow-tell");
        break;
    case SpamcLearned::spamd_down:
        kelto_log(LOG_ERR, "spamd does not answer on %s; start the spam filter service", learn::kSpamdSocket);
        break;
    case SpamcLearned::failed:
        kelto_log(LOG_ERR, "Unable to learn %s as %s for %s: %s", file_path(candidate).c_str(), learn_type(lesson),
                  address_.c_str(), outcome.detail.c_str());
        fail();
        return;
    }
    // Whatever comes next would meet the same spamd: the run stops teaching.
    run_.stopped = true;
    fail();
}

// Moves a learned ham message into the inbox's cur/ by a rename, its flags
// kept (a message from new/ gets the empty flags of a seen message). It is
// not remembered when it cannot be moved, so the next run tries again.
void MailboxLearner::return_ham(const Candidate &candidate)
{
    if (!inbox_cur_.valid()) {
        OpenedDir cur = open_or_report(maildir_.get(), learn::kCurDir,
                                       path_ + "/" + learn::kMaildirName + "/" + learn::kCurDir);
        if (!cur.opened()) {
            if (cur.state == OpenedDir::State::absent) {
                kelto_log(LOG_ERR, "Unable to return %s: the inbox has no %s directory", file_path(candidate).c_str(),
                          learn::kCurDir);
                fail();
            }
            memory_.lessons.erase(candidate.unique);
            return;
        }
        inbox_cur_ = std::move(cur.fd);
    }
    const std::string &name = candidate.entry.name;
    const bool needs_flags = candidate.sub == kNew && name.find(':') == std::string::npos;
    const std::string target = needs_flags ? name + ":2," : name;
    if (renameat2(candidate.dir->get(), name.c_str(), inbox_cur_.get(), target.c_str(), RENAME_NOREPLACE) != 0) {
        kelto_log(LOG_ERR, "Unable to return %s to the inbox: %s", file_path(candidate).c_str(), strerror(errno));
        fail();
        memory_.lessons.erase(candidate.unique);
        return;
    }
    returned_.insert(candidate.unique);
    ++run_.tally.returned_ham;
}

// The unique names of every message now in the two folders: this run's
// listings, and those of the directories that did not change. nullopt
// when one cannot be listed.
std::optional<std::set<std::string>> MailboxLearner::names_present()
{
    std::set<std::string> names;
    for (std::size_t f = 0; f < folders_.size(); ++f) {
        Folder &folder = folders_[f];
        if (!folder.fd.valid()) {
            continue;
        }
        for (std::size_t sub = 0; sub < kSubdirs.size(); ++sub) {
            if (!folder.listed[sub]) {
                OpenedDir dir = open_dir_below(folder.fd.get(), kSubdirs[sub]);
                if (dir.state == OpenedDir::State::absent) {
                    continue;
                }
                if (!dir.opened() || !(folder.listed[sub] = list_names(dir.fd.get()))) {
                    return std::nullopt;
                }
            }
            for (const DirName &entry : *folder.listed[sub]) {
                names.insert(unique_name(entry.name));
            }
        }
    }
    for (const std::string &name : returned_) {
        names.erase(name);
    }
    return names;
}

// Writes the memory: what this run taught and judged, without messages
// that have left both folders, and the run's start as the mark when
// everything was handled (else the old mark, so that the next run lists
// the same directories again).
void MailboxLearner::save()
{
    if (run_.options.dry_run) {
        return;
    }
    if (std::optional<std::set<std::string>> present = names_present()) {
        std::erase_if(memory_.lessons, [&present](const auto &lesson) { return !present->contains(lesson.first); });
    }
    const time_t mark = failed_ ? mark_ : run_.start;
    if (mark == mark_ && memory_.lessons == remembered_.lessons && mark_ != 0) {
        return;
    }
    if (memory_write(store_dir_.get(), memory_, mark) != 0) {
        kelto_log(LOG_ERR, "Unable to write %s/%s/%s: %s", path_.c_str(), learn::kSpamAssassinDirName,
                  learn::kMemoryFileName, strerror(errno));
        fail();
    }
}

}  // namespace

void learn_mailbox(int domain_dir, const std::string &domain, const std::string &local, LearnRun &run)
{
    MailboxLearner(run, domain, local).learn(domain_dir, local);
}

#include "mailbox_learn.h"

#include "folder_listing.h"
#include "learn_memory.h"
#include "learn_paths.h"
#include "message_file.h"
#include "kelto/log.h"
#include "kelto/path_component.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace {

constexpr std::size_t kNew = 0;
constexpr time_t kSecondsPerDay = 24 * 60 * 60;

// Where a message lies: its folder, which of new/ and cur/, its name.
struct Candidate {
    FolderListing &folder;
    std::size_t sub;
    const DirName &entry;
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
    bool list_folders(const std::string &remembered_ham_folder);
    void judge(const Candidate &candidate);
    void teach(const Candidate &candidate, std::string_view content, Lesson lesson);
    void return_ham(const Candidate &candidate);
    void expunge_if_old(const Candidate &candidate);
    void save();

    template <typename Step>
    void for_each_listed(FolderListing &folder, Step step);
    FolderMessage message(const Candidate &candidate) const
    {
        return {address_, candidate.folder.name, kMessageDirs[candidate.sub], candidate.entry.name,
                candidate.folder.dirs[candidate.sub].get()};
    }
    void remember(const Candidate &candidate, Lesson lesson)
    {
        memory_.lessons[candidate.unique] = lesson;
        run_.actions.keep(message(candidate), lesson);
    }
    void fail() { failed_ = true; ++run_.tally.failures; }
    std::string folder_path(const FolderListing &folder) const
    {
        return path_ + "/" + learn::kMaildirName + "/" + printable_name(folder.name);
    }
    std::string file_path(const Candidate &candidate) const
    {
        return folder_path(candidate.folder) + "/" + kMessageDirs[candidate.sub] + "/" +
               printable_name(candidate.entry.name);
    }
    std::string memory_path() const
    {
        return path_ + "/" + learn::kSpamAssassinDirName + "/" + learn::kMemoryFileName;
    }
    // Opens name below dir; absent is not reported, a link or anything
    // else that went wrong is.
    OpenedDir open_or_report(int dir, const char *name, const std::string &path);

    LearnRun &run_;
    const std::string address_;
    const std::string path_;
    kelto::UniqueFd maildir_;
    uid_t owner_ = 0;  // the Maildir's owner: every message must be this user's
    kelto::UniqueFd store_dir_;
    kelto::UniqueFd inbox_cur_;
    MemoryFile memory_file_;
    std::array<FolderListing, 2> folders_;  // the Spam folder, the ham folder
    LearnMemory memory_;
    LearnMemory remembered_;  // as read
    std::set<std::string> met_;
    std::set<std::string> gone_;  // returned or expunged by this run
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
    ++run_.tally.mailboxes;
    struct stat st;
    if (fstat(maildir.fd.get(), &st) != 0) {
        kelto_log(LOG_ERR, "Unable to look at %s/%s: %s", path_.c_str(), learn::kMaildirName, strerror(errno));
        fail();
        return false;
    }
    owner_ = st.st_uid;
    maildir_ = std::move(maildir.fd);
    store_dir_ = std::move(store.fd);
    std::optional<MemoryFile> memory = memory_open(store_dir_.get());
    if (!memory) {
        kelto_log(LOG_ERR, "Unable to use %s: %s", memory_path().c_str(), memory_problem(errno).c_str());
        fail();
        return false;
    }
    memory_file_ = std::move(*memory);
    return true;
}

// Opens both folders and lists what may be new. The Spam folder is listed
// whole when old spam is to be removed, the ham folder when taught ham is
// to be returned or when the memory's mark covers another ham folder (one
// named by an earlier run's --ham-folder, or none). False after a report.
bool MailboxLearner::list_folders(const std::string &remembered_ham_folder)
{
    folders_[0].name = learn::kSpamFolderName;
    folders_[0].kind = FolderKind::spam;
    folders_[1].name = run_.options.ham_folder;
    folders_[1].kind = FolderKind::ham;
    for (FolderListing &folder : folders_) {
        OpenedDir opened = open_or_report(maildir_.get(), folder.name.c_str(), folder_path(folder));
        if (opened.state == OpenedDir::State::absent) {
            continue;
        }
        if (!opened.opened()) {
            return false;
        }
        folder.fd = std::move(opened.fd);
        const bool whole = folder.kind == FolderKind::spam
                               ? run_.options.expunge_after_days != 0
                               : run_.options.return_ham || remembered_ham_folder != folder.name;
        if (const std::optional<ListingFailure> failure = list_folder(folder, maildir_.get(), memory_file_.mark, whole)) {
            const std::string path = folder_path(folder) + "/" + failure->dir;
            if (failure->state == OpenedDir::State::refused) {
                kelto_log(LOG_ERR, "%s is a link or no directory; not read", path.c_str());
            } else {
                kelto_log(LOG_ERR, "Unable to list %s: %s", path.c_str(), strerror(failure->error));
            }
            fail();
            return false;
        }
    }
    return true;
}

template <typename Step>
void MailboxLearner::for_each_listed(FolderListing &folder, Step step)
{
    for (std::size_t sub = 0; sub < kMessageDirs.size(); ++sub) {
        if (!folder.names[sub]) {
            continue;
        }
        for (const DirName &entry : *folder.names[sub]) {
            step(Candidate{folder, sub, entry, unique_name(entry.name)});
        }
    }
}

void MailboxLearner::learn(int domain_dir, const std::string &local)
{
    if (!open_mailbox(domain_dir, local)) {
        return;
    }
    const std::optional<std::string> remembered_ham_folder = memory_ham_folder(memory_file_);
    if (!remembered_ham_folder) {
        kelto_log(LOG_ERR, "Unable to read %s: %s", memory_path().c_str(), strerror(errno));
        fail();
        return;
    }
    if (!list_folders(*remembered_ham_folder)) {
        return;  // reported; nothing of this mailbox is taught before its folders can be read
    }
    if (!folders_[0].listed_any() && !folders_[1].listed_any()) {
        return;  // nothing changed since the mark: nothing read, nothing started
    }
    std::optional<LearnMemory> memory = memory_read(memory_file_);
    if (!memory) {
        kelto_log(LOG_ERR, "Unable to read %s: %s", memory_path().c_str(), memory_problem(errno).c_str());
        fail();
        return;
    }
    memory_ = *memory;
    remembered_ = std::move(*memory);

    for (FolderListing &folder : folders_) {
        for_each_listed(folder, [this](const Candidate &candidate) {
            if (!run_.stopped) {
                judge(candidate);
            }
        });
    }
    if (run_.options.return_ham) {
        for_each_listed(folders_[1], [this](const Candidate &candidate) { return_ham(candidate); });
    }
    if (run_.options.expunge_after_days != 0) {
        for_each_listed(folders_[0], [this](const Candidate &candidate) { expunge_if_old(candidate); });
    }
    save();
}

void MailboxLearner::judge(const Candidate &candidate)
{
    // A message moved from new/ to cur/ while the run listed both is met twice.
    if (!met_.insert(candidate.unique).second) {
        return;
    }
    const auto known = memory_.lessons.find(candidate.unique);
    const std::optional<Lesson> remembered =
        known == memory_.lessons.end() ? std::nullopt : std::optional<Lesson>(known->second);
    if (!needs_judging(candidate.folder.kind, remembered)) {
        return;
    }

    ++run_.tally.judged;
    const int dir = candidate.folder.dirs[candidate.sub].get();
    if (!listed_as_file(dir, candidate.entry)) {
        ++run_.tally.not_a_file;  // looked at again when its folder changes
        return;
    }
    const MessageFile file = read_message(dir, candidate.entry.name.c_str(), owner_, learn::kSpamcSizeLimitBytes);
    switch (file.state) {
    case MessageFile::State::read:
        break;
    case MessageFile::State::vanished:
        --run_.tally.judged;  // moved on: the run that lists where it went judges it
        return;
    case MessageFile::State::not_a_file:
        ++run_.tally.not_a_file;
        return;
    case MessageFile::State::foreign:
        kelto_log(LOG_ERR, "%s belongs to another user than the mailbox; not read", file_path(candidate).c_str());
        fail();
        ++run_.tally.foreign;
        remember(candidate, Lesson::skipped);  // reported once
        return;
    case MessageFile::State::failed:
        kelto_log(LOG_ERR, "Unable to read %s: %s", file_path(candidate).c_str(), strerror(file.error));
        fail();
        return;
    }
    if (file.too_large || file.content.empty()) {
        ++(file.too_large ? run_.tally.too_large : run_.tally.empty);
        remember(candidate, Lesson::skipped);
        return;
    }
    const Lesson lesson = lesson_for(candidate.folder.kind, header_facts(file.content), remembered);
    if (lesson == Lesson::marked || lesson == Lesson::filed) {
        ++(lesson == Lesson::marked ? run_.tally.marked : run_.tally.filed);
        remember(candidate, lesson);
        return;
    }
    teach(candidate, file.content, lesson);
}

void MailboxLearner::teach(const Candidate &candidate, std::string_view content, Lesson lesson)
{
    const SpamcOutcome outcome = run_.actions.teach(message(candidate), content, lesson);
    switch (outcome.result) {
    case SpamcLearned::learned:
        memory_.lessons[candidate.unique] = lesson;
        if (lesson == Lesson::spam) {
            ++run_.tally.learned_spam;
            ++memory_.taught_spam;
        } else {
            ++run_.tally.learned_ham;
            ++memory_.taught_ham;
        }
        return;
    case SpamcLearned::refused:
        kelto_log(LOG_ERR, "spamd does not accept learning; start it with --allow-tell");
        break;
    case SpamcLearned::spamd_down:
        kelto_log(LOG_ERR, "spamd does not answer on %s; start the spam filter service", learn::kSpamdSocket);
        break;
    case SpamcLearned::failed:
        kelto_log(LOG_ERR, "Unable to learn %s as %s for %s: %s", file_path(candidate).c_str(),
                  lesson_word(lesson).data(), address_.c_str(), outcome.detail.c_str());
        fail();
        return;
    }
    // Whatever comes next would meet the same spamd: the run stops teaching.
    run_.stopped = true;
    fail();
}

// Moves a message taught as ham into the inbox's cur/ by a rename, its
// flags kept; one from new/ gets the empty flags of a seen message, unless
// its name is too long to take them (a Maildir reader takes a name without
// flags in cur/ as well). A message that cannot be moved is tried again by
// the next run, which lists the ham folder whole again; it stays taught.
void MailboxLearner::return_ham(const Candidate &candidate)
{
    const auto known = memory_.lessons.find(candidate.unique);
    if (known == memory_.lessons.end() || known->second != Lesson::ham || gone_.contains(candidate.unique) ||
        !listed_as_file(candidate.folder.dirs[candidate.sub].get(), candidate.entry)) {
        return;
    }
    if (!inbox_cur_.valid()) {
        OpenedDir cur = open_or_report(maildir_.get(), learn::kCurDir,
                                       path_ + "/" + learn::kMaildirName + "/" + learn::kCurDir);
        if (!cur.opened()) {
            if (cur.state == OpenedDir::State::absent) {
                kelto_log(LOG_ERR, "Unable to return %s: the inbox has no %s directory", file_path(candidate).c_str(),
                          learn::kCurDir);
                fail();
            }
            return;
        }
        inbox_cur_ = std::move(cur.fd);
    }
    const std::string &name = candidate.entry.name;
    constexpr std::string_view kSeenFlags = ":2,";
    const bool add_flags = candidate.sub == kNew && name.find(':') == std::string::npos &&
                           name.size() + kSeenFlags.size() <= kelto::kMaxPathComponent;
    const std::string target = add_flags ? name + std::string(kSeenFlags) : name;
    const int error = run_.actions.return_to_inbox(message(candidate), inbox_cur_.get(), target);
    if (error == ENOENT) {
        return;  // moved on since the listing
    }
    if (error != 0) {
        kelto_log(LOG_ERR, "Unable to return %s to the inbox: %s", file_path(candidate).c_str(), strerror(error));
        fail();
        return;
    }
    gone_.insert(candidate.unique);
    ++run_.tally.returned_ham;
}

// Removes a message of the Spam folder that was judged (by this run or an
// earlier one) and delivered more than --expunge-after days before the
// run's start: by the seconds its unique name starts with, else by its
// modification time. What is not judged yet (a run that stopped teaching)
// stays for the run that judges it.
void MailboxLearner::expunge_if_old(const Candidate &candidate)
{
    const auto known = memory_.lessons.find(candidate.unique);
    if (known == memory_.lessons.end() || known->second == Lesson::ham || gone_.contains(candidate.unique)) {
        return;
    }
    struct stat st;
    const int dir = candidate.folder.dirs[candidate.sub].get();
    if (fstatat(dir, candidate.entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return;  // gone, or no message: never removed
    }
    const time_t delivered = delivery_time(candidate.unique).value_or(st.st_mtim.tv_sec);
    if (run_.start - delivered <= static_cast<time_t>(run_.options.expunge_after_days) * kSecondsPerDay) {
        return;
    }
    const int error = run_.actions.expunge(message(candidate));
    if (error == ENOENT) {
        return;
    }
    if (error != 0) {
        kelto_log(LOG_ERR, "Unable to remove %s: %s", file_path(candidate).c_str(), strerror(error));
        fail();
        return;
    }
    gone_.insert(candidate.unique);
    ++run_.tally.expunged;
}

// Writes the memory: what this run taught and judged, without messages
// that have left both folders, the ham folder it covers, and the run's
// start as the mark when everything was handled (else the old mark, so
// that the next run lists the same directories again).
void MailboxLearner::save()
{
    if (run_.options.dry_run) {
        return;
    }
    std::set<std::string> present;
    bool listed = true;
    for (FolderListing &folder : folders_) {
        std::optional<std::vector<std::string>> names = folder_unique_names(folder);
        listed = listed && names.has_value();
        if (names) {
            present.insert(names->begin(), names->end());
        }
    }
    if (listed) {
        std::erase_if(memory_.lessons, [&](const auto &lesson) {
            return !present.contains(lesson.first) || gone_.contains(lesson.first);
        });
    }
    // A run that did not handle everything keeps the old mark, and with it
    // the ham folder that mark covers: a new ham folder is listed whole
    // again until one run got through it.
    memory_.ham_folder = failed_ ? remembered_.ham_folder : run_.options.ham_folder;
    // A folder listed whole on request (--return-ham, --expunge-after) that
    // had not changed leaves an unchanged memory alone: no file is
    // rewritten on every run for them.
    const bool changed = folders_[0].changed || folders_[1].changed || !memory_file_.fd.valid();
    const time_t mark = failed_ || !changed ? memory_file_.mark : run_.start;
    if (mark == memory_file_.mark && memory_file_.fd.valid() && memory_text(memory_) == memory_text(remembered_)) {
        return;
    }
    if (memory_write(store_dir_.get(), memory_, mark) != 0) {
        kelto_log(LOG_ERR, "Unable to write %s: %s", memory_path().c_str(), strerror(errno));
        fail();
    }
}

}  // namespace

void learn_mailbox(int domain_dir, const std::string &domain, const std::string &local, LearnRun &run)
{
    MailboxLearner(run, domain, local).learn(domain_dir, local);
}

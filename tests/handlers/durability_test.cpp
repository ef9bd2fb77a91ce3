// What reaches the disk, how and when: a new record's files are written
// plainly and flushed once per batch, and nothing that is already right is
// written again.
#include "kelto/exec.h"
#include "store_fixture.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

using kcptest::entries;
using kcptest::kHook;
using kcptest::kInfo;
using kcptest::kSpamProgram;
using kcptest::kStore;
using kcptest::UmaskScope;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// strace runs the probe, and its trace file is parsed afterwards.
constexpr char kStrace[] = "/usr/bin/strace";
constexpr char kTrace[] = "/tmp/flush.trace";

class HandlerDurability : public kcptest::StoreTest {
protected:
    // The calls of the probe that flush or replace files, counted by name.
    static std::map<std::string, int> flushes_and_renames(int count, const char *mode)
    {
        // The probe takes the record count and the mode ("batch" or "single") as arguments.
        const std::string probe_count = std::to_string(count);
        // -f follows forked children, -qq drops strace's own notices, and -e limits the trace to
        // the flush and rename calls.
        const char *const argv[] = {kStrace, "-f", "-qq", "-o", kTrace,
                                    "-e", "trace=fsync,fdatasync,sync,syncfs,rename,renameat,renameat2",
                                    KCP_STORE_FLUSH_PROBE, probe_count.c_str(), mode, kSpamProgram, nullptr};
        const int status = fork_execv_wait(kStrace, const_cast<char *const *>(argv));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        std::map<std::string, int> calls;
        std::ifstream trace(kTrace);
        for (std::string line; std::getline(trace, line);) {
            // "PID   name(arguments) = result"
            std::istringstream fields(line);
            std::string pid;
            std::string call;
            fields >> pid >> call;
            // Counts each call under its name, the text before '('. For example, "123 syncfs(3) =
            // 0" counts once under "syncfs".
            calls[call.substr(0, call.find('('))]++;
        }
        return calls;
    }
};

// Where every entry of the store is and when it was last written: an entry
// written again, or a temporary file renamed over it, changes its line.
Lines write_marks()
{
    // Each line holds the path, inode, mtime and ctime. A rename over an entry changes its inode,
    // a rewrite changes mtime, and a chmod changes ctime.
    Lines marks;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(kStore)) {
        const struct stat info = kcptest::lstat_of(entry.path().string());
        marks.push_back(entry.path().string() + " " + std::to_string(info.st_ino) + " " +
                        std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " " +
                        std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec));
    }
    // Sorted because recursive directory iteration order is unspecified.
    std::sort(marks.begin(), marks.end());
    return marks;
}

}  // namespace

// The expected maps hold only syncfs. So writing five records in a batch issues one syncfs and no
// fsync or rename, while three single writes issue three syncfs.
TEST_F(HandlerDurability, RecordsAreWrittenPlainlyAndFlushedOncePerBatch)
{
    struct Case {
        const char *mode;
        int records;
        std::map<std::string, int> calls;
    };
    const Case cases[] = {
        {"batch", 5, {{"syncfs", 1}}},
        {"single", 3, {{"syncfs", 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(flushes_and_renames(c.records, c.mode), c.calls);
        EXPECT_EQ(entries(kInfo).size(), static_cast<std::size_t>(c.records));
        // Removes every record so the next case counts only its own.
        ASSERT_EQ(handlers_template_action("all", HANDLER_REMOVE), 0);
    }
}

// Each operation here already finds the store in the state it would produce. It must return 0,
// leave every write mark unchanged, log nothing, and run no hook sync.
TEST_F(HandlerDurability, NothingAlreadyRightIsWrittenAgain)
{
    install_hooksync(0);
    const std::string active = make_handler("recipient", "a@b", HANDLER_ACTIVATE);
    const std::string inactive = make_handler("recipient", "i@b", HANDLER_DEACTIVATE);
    const std::string global = make_handler("global", nullptr, HANDLER_ACTIVATE);
    struct Case {
        const char *what;
        std::function<int()> operation;
    };
    const Case cases[] = {
        {"activating an active handler", [&] { return handler_action(active.c_str(), nullptr, HANDLER_ACTIVATE); }},
        {"activating an active global handler",
         [&] { return handler_action(global.c_str(), nullptr, HANDLER_ACTIVATE); }},
        {"deactivating an inactive handler",
         [&] { return handler_action(inactive.c_str(), nullptr, HANDLER_DEACTIVATE); }},
        {"asking", [&] { return handler_action(active.c_str(), nullptr, HANDLER_IS_ACTIVE) == 1 ? 0 : -1; }},
        {"moving onto its own target", [&] { return handler_action(active.c_str(), "a@b", HANDLER_MOVE); }},
        {"copying onto a target that has one", [&] { return handler_action(inactive.c_str(), "a@b", HANDLER_COPY); }},
        {"activating by mail name what is active",
         [&] { return handlers_mailname_action("a@b", nullptr, HANDLER_ACTIVATE); }},
        {"putting each parameter's own value",
         [&] {
             const std::string dir = record(active);
             // Ors the four results together, so the sum is 0 only if every put returns 0.
             return handler_put_param(dir.c_str(), "hook", kHook) | handler_put_param(dir.c_str(), "context", "context") |
                    handler_put_param(dir.c_str(), "handler-type", "recipient") |
                    handler_put_param(dir.c_str(), "recipient", "a@b");
         }},
    };
    const Lines before = write_marks();
    const std::vector<std::string> runs_before = hooksync_calls();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.operation(), 0);
        EXPECT_EQ(write_marks(), before);
    }
    EXPECT_EQ(hooksync_calls(), runs_before);
    EXPECT_EQ(log_.texts(), Lines{});
}

TEST_F(HandlerDurability, APutParamWritesANewFilePlainlyAndReplacesAnOtherValueAsBefore)
{
    // Despite the 077 umask, the new parameter file below gets mode 0644.
    UmaskScope mask(077);
    const std::string name = make_handler("recipient", "a@b", HANDLER_DEACTIVATE);
    const std::string note = record(name) + "/note";
    ASSERT_EQ(handler_put_param(record(name).c_str(), "note", "first"), 0);
    EXPECT_EQ(kcptest::read_file(note), "first\n");
    EXPECT_EQ(kcptest::permissions(note), 0644u);

    // Another value replaces the file whole, through a new inode; a mode
    // that was changed by hand is set again with an equal value.
    const ino_t first = kcptest::lstat_of(note).st_ino;
    ASSERT_EQ(handler_put_param(record(name).c_str(), "note", "second"), 0);
    EXPECT_EQ(kcptest::read_file(note), "second\n");
    EXPECT_NE(kcptest::lstat_of(note).st_ino, first);
    // After a hand chmod, putting the same value keeps the inode but sets the mode back to 0644.
    ASSERT_EQ(chmod(note.c_str(), 0600), 0);
    const ino_t second = kcptest::lstat_of(note).st_ino;
    ASSERT_EQ(handler_put_param(record(name).c_str(), "note", "second"), 0);
    EXPECT_EQ(kcptest::lstat_of(note).st_ino, second);
    EXPECT_EQ(kcptest::permissions(note), 0644u);
    EXPECT_EQ(entries(record(name)), (Lines{"context", "executable", "handler-type", "hook", "note", "recipient"}));
}

// Records left unfinished, by a creator that died before its identity files
// were written or by a crash that took their content back before the
// store's flush, are removed with their markers; complete records and those
// whose creator still holds the lock stay.
#include "kelto/unique_fd.h"
#include "store_fixture.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <sys/file.h>

using kcptest::entries;
using kcptest::exists;
using kcptest::kHook;
using kcptest::kInfo;
using kcptest::kStore;
using kcptest::write_file;
using testing::UnorderedElementsAreArray;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class HandlerUnfinished : public kcptest::StoreTest {
protected:
    // A complete active handler of target (global: null), whose files named
    // in emptied are then cut to nothing, as a crash before the store's
    // flush leaves them, and those in removed deleted.
    static std::string crashed(const char *target, const Lines &emptied, const Lines &removed = {})
    {
        const std::string name = make_handler(target != nullptr ? "recipient" : "global", target, HANDLER_ACTIVATE);
        for (const std::string &file : emptied) {
            fs::resize_file(record(name) + "/" + file, 0);
        }
        for (const std::string &file : removed) {
            fs::remove(record(name) + "/" + file);
        }
        return name;
    }

    // A creation cut short: the executable link and the given files.
    static std::string half_made(const std::string &name, const Lines &files)
    {
        fs::create_directories(record(name));
        fs::create_symlink(kcptest::kSpamProgram, record(name) + "/executable");
        for (const std::string &file : files) {
            write_file(record(name) + "/" + file, "");
        }
        return name;
    }

    // Takes the record's lock as its creator holds it.
    void hold_lock(const std::string &name)
    {
        kelto::UniqueFd lock(open(record(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(lock.valid());
        ASSERT_EQ(flock(lock.get(), LOCK_EX), 0);
        locks_.push_back(std::move(lock));
    }

    std::vector<kelto::UniqueFd> locks_;
};

}  // namespace

TEST_F(HandlerUnfinished, RecordsWithEmptyOrMissingIdentityFilesGoUnlessTheirLockIsHeld)
{
    install_hooksync(0);
    struct Case {
        const char *what;
        std::function<std::string()> make;
        bool locked;
        bool removed;
    };
    const Case cases[] = {
        {"complete", [] { return crashed("complete@b", {}); }, false, false},
        {"complete, global (its flag is empty)", [] { return crashed(nullptr, {}); }, false, false},
        {"only the context emptied", [] { return crashed("context@b", {"context"}); }, false, false},
        {"hook emptied", [] { return crashed("hook@b", {"hook"}); }, false, true},
        {"handler-type emptied", [] { return crashed("type@b", {"handler-type"}); }, false, true},
        {"target emptied", [] { return crashed("target@b", {"recipient"}); }, false, true},
        {"every file emptied", [] { return crashed("all@b", {"hook", "handler-type", "recipient", "context"}); },
         false, true},
        {"target missing", [] { return crashed("gone@b", {}, {"recipient"}); }, false, true},
        {"global, hook emptied", [] { return crashed(nullptr, {"hook"}); }, false, true},
        {"global, flag missing", [] { return crashed(nullptr, {}, {"global"}); }, false, true},
        {"half made", [] { return half_made("10-spam-Half01", {"hook", "context"}); }, false, true},
        {"half made, its creator at work", [] { return half_made("10-spam-Busy01", {"hook"}); }, true, false},
        {"target emptied, lock held", [] { return crashed("held@b", {"recipient"}); }, true, false},
        {"another template", [] { return half_made("10-antispam-Half02", {}); }, false, false},
    };
    Lines kept;
    Lines removed_markers;
    int removals = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.make();
        if (c.locked) {
            hold_lock(name);
        }
        if (!c.removed) {
            kept.push_back(name);
            continue;
        }
        ++removals;
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(std::string(kStore) + "/" + kHook)) {
            if (entry.path().filename() == name) {
                removed_markers.push_back(entry.path().string());
            }
        }
    }
    ASSERT_FALSE(removed_markers.empty());
    const std::size_t runs = hooksync_calls().size();

    EXPECT_EQ(handlers_discard_unfinished("spam"), removals);
    EXPECT_THAT(entries(kInfo), UnorderedElementsAreArray(kept));
    for (const std::string &marker : removed_markers) {
        SCOPED_TRACE(marker);
        EXPECT_FALSE(exists(marker));
        const fs::path dir = fs::path(marker).parent_path();
        if (dir.filename() != "global") {  // the complete global handler is still active there
            EXPECT_FALSE(exists(dir));     // the emptied activity directory went with it
        }
    }
    // The kept active handlers keep their markers, the global one its directory.
    EXPECT_TRUE(exists(std::string(kStore) + "/before-local/recipient/complete@b"));
    EXPECT_TRUE(exists(std::string(kStore) + "/before-local/global"));
    EXPECT_EQ(hooksync_calls().size(), runs + 1);

    // A second pass finds nothing to do and synchronises nothing.
    EXPECT_EQ(handlers_discard_unfinished("spam"), 0);
    EXPECT_EQ(hooksync_calls().size(), runs + 1);
}

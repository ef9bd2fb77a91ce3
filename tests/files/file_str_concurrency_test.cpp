// Several processes editing one file through file_str at once: the named
// lock must keep every update, and the rename must keep every reader from
// seeing a part of a file or a file with other permissions.
#include "child_process.h"
#include "file_test_support.h"
#include "kelto/file_str.h"
#include "kelto/unique_fd.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using kcptest::kTestGroup;
using kcptest::kTestOwner;
using kcptest::ChildProcess;
using kcptest::read_file;
using kcptest::TempDir;
using kcptest::write_file;

namespace {

constexpr int kWriters = 4;
constexpr int kRounds = 40;
constexpr mode_t kMode = 0640;
const std::string kPadding(600, 'p');  // long lines make a torn write likelier to show

std::string tag(int writer, int round, const char *kind)
{
    std::ostringstream text;
    text << 'w' << writer << "-r" << round << '-' << kind << ' ';
    return text.str();
}

std::string line_of(int writer, int round, const char *kind)
{
    return tag(writer, round, kind) + kPadding + " end";
}

std::vector<std::string> lines_of(const std::string &content)
{
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Appends (or prepends) a line to keep and a line to drop, then removes the
// latter, alternating between the two removal modes. Returns the number of
// edits that failed.
int write_rounds(const std::string &path, int writer)
{
    int failures = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string keep = line_of(writer, round, "keep");
        const std::string drop = line_of(writer, round, "drop");
        const int add_option = round % 2 == 0 ? FILE_STR_APPEND : FILE_STR_PREPEND;
        failures += file_str_line(path.c_str(), keep.c_str(), FILE_STR_ADD, add_option);
        failures += file_str_line(path.c_str(), drop.c_str(), FILE_STR_ADD, FILE_STR_APPEND);
        if (round % 2 == 0) {
            failures += file_str_line(path.c_str(), drop.c_str(), FILE_STR_REMOVE, 0);
        } else {
            const std::string pattern = tag(writer, round, "drop");
            failures += file_str_line(path.c_str(), pattern.c_str(), FILE_STR_REMOVE_MATCHING, FILE_STR_PREFIX);
        }
    }
    return failures;
}

bool whole_line(const std::string &line)
{
    return line == "base" || (line.starts_with("w") && line.ends_with(" " + kPadding + " end"));
}

// Reads the file, without the lock, until told to stop. 0 when every read
// saw a whole file with the original owner and mode.
int read_until_told(const std::string &path, ChildProcess &self)
{
    int reads = 0;
    while (!self.parent_told()) {
        kelto::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info;
        if (!file.valid() || fstat(file.get(), &info) != 0) {
            return 2;  // the file must always be there
        }
        if ((info.st_mode & 07777) != kMode || (kcptest::can_chown() && info.st_uid != kTestOwner)) {
            return 3;
        }
        const std::string content = kcptest::read_all(file.get());
        if (content.empty() || content.back() != '\n') {
            return 4;
        }
        for (const std::string &line : lines_of(content)) {
            if (!whole_line(line)) {
                return 5;
            }
        }
        ++reads;
    }
    return reads > 0 ? 0 : 6;
}

}  // namespace

TEST(FileStrConcurrency, NoUpdateIsLostAndNoReaderSeesAPartialFile)
{
    TempDir dir;
    const std::string path = dir / ".qmail";
    write_file(path, "base\n");
    ASSERT_EQ(chmod(path.c_str(), kMode), 0);
    if (kcptest::can_chown()) {
        ASSERT_EQ(chown(path.c_str(), kTestOwner, kTestGroup), 0);
    }

    ChildProcess reader([&](ChildProcess &self) { return read_until_told(path, self); });
    std::vector<std::unique_ptr<ChildProcess>> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        writers.push_back(std::make_unique<ChildProcess>(
            [&path, writer](ChildProcess &) { return std::min(write_rounds(path, writer), 100); }));
    }
    for (auto &writer : writers) {
        EXPECT_EQ(writer->wait_for_exit(), 0) << "edits failed";
    }
    reader.tell_child();
    EXPECT_EQ(reader.wait_for_exit(), 0) << "a reader saw a missing, partial or re-permissioned file";

    std::vector<std::string> expected = {"base"};
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int round = 0; round < kRounds; ++round) {
            expected.push_back(line_of(writer, round, "keep"));
        }
    }
    std::vector<std::string> found = lines_of(read_file(path));
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(kcptest::permissions(path), kMode);
}

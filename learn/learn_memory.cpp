#include "learn_memory.h"

#include "learn_paths.h"
#include "kelto/file_helpers.h"
#include "kelto/replace_file.h"
#include "kelto/unique_fd.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::array<std::pair<Lesson, std::string_view>, 4> kLessonWords = {{
    {Lesson::spam, "spam"},
    {Lesson::ham, "ham"},
    {Lesson::marked, "marked"},
    {Lesson::skipped, "skipped"},
}};

std::string_view lesson_word(Lesson lesson)
{
    for (const auto &[known, word] : kLessonWords) {
        if (known == lesson) {
            return word;
        }
    }
    return {};
}

std::optional<Lesson> lesson_of(std::string_view word)
{
    for (const auto &[lesson, known] : kLessonWords) {
        if (known == word) {
            return lesson;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string memory_text(const LearnMemory &memory)
{
    std::string text;
    for (const auto &[name, lesson] : memory.lessons) {
        if (name.empty() || name.find('\n') != std::string::npos) {
            continue;
        }
        text.append(lesson_word(lesson)).append(" ").append(name).append("\n");
    }
    return text;
}

LearnMemory memory_parse(std::string_view text)
{
    LearnMemory memory;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos || blank + 1 == line.size()) {
            continue;
        }
        if (const std::optional<Lesson> lesson = lesson_of(line.substr(0, blank))) {
            memory.lessons[std::string(line.substr(blank + 1))] = *lesson;
        }
    }
    return memory;
}

int memory_mark(int dir, time_t *mark)
{
    struct stat st;
    if (fstatat(dir, learn::kMemoryFileName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            return -1;
        }
        *mark = 0;
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        return -1;
    }
    *mark = st.st_mtim.tv_sec;
    return 0;
}

std::optional<LearnMemory> memory_read(int dir)
{
    kelto::UniqueFd file(openat(dir, learn::kMemoryFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT) {
            return LearnMemory{};
        }
        return std::nullopt;
    }
    struct stat st;
    if (fstat(file.get(), &st) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    std::optional<std::string> text = read_all(file.get());
    if (!text) {
        return std::nullopt;
    }
    return memory_parse(*text);
}

int memory_write(int dir, const LearnMemory &memory, time_t mark)
{
    struct stat owner;
    if (fstat(dir, &owner) != 0) {
        return -1;
    }
    const kelto::ReplaceFailure failure =
        kelto::replace_file_at(dir, learn::kMemoryFileName, learn::kMemoryTempName, memory_text(memory),
                               kelto::FileAttributes{owner.st_uid, owner.st_gid, 0600}, mark);
    return failure == kelto::ReplaceFailure::none ? 0 : -1;
}

// The stand-ins' journal: one line per accepted command, so that tests can
// read back exactly how a stand-in was called. Each line is the whole
// argument vector (element 0 included) as a JSON array of strings; bytes
// from 0x80 up are written as they are, so UTF-8 arguments give valid JSON.
#pragma once

#include "state_dir.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kcp_standins {

// The stand-ins' private state directory (a private tree of the test
// sandbox) and the journal names in it.
inline constexpr const char *kJournalDir = kStateDir;
inline constexpr char kSievectlJournal[] = "sievectl.journal";
inline constexpr char kHooksyncJournal[] = "hooksync.journal";

// kJournalDir + "/" + name.
std::string journal_path(std::string_view name);

// One journal line for args, newline included.
std::string journal_encode(const std::vector<std::string> &args);

// The arguments of one journal line (with or without its newline); empty
// when the line is not in the journal's format.
std::optional<std::vector<std::string>> journal_decode(std::string_view line);

// Appends the line for args to the journal name in kJournalDir (made when
// missing) with one write, so concurrent callers never mix their lines.
// Empty on success, else what failed.
std::optional<std::string> journal_append(std::string_view name, const std::vector<std::string> &args);

// Every command recorded in the journal file at path, in order; empty when
// the file is missing. Throws std::runtime_error for a line that does not
// decode.
std::vector<std::vector<std::string>> journal_read(const std::string &path);

}  // namespace kcp_standins

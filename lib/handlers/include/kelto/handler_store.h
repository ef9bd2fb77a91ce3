// The mail handler store: a small database kept in the file system under
// kStoreRoot, which the panel's mail handler chain reads while it delivers
// mail.
//
//   info/<name>/                 one record per handler, mode 0755
//     hook                       "before-local\n"        parameter files:
//     handler-type               "recipient\n"           the value and one
//     recipient                  "user1@domain1\n"       newline, mode 0644
//     context                    "context\n"             (absent when empty)
//     global                     empty flag file, global handlers only
//     executable                 symbolic link to the handler program
//   <hook>/<type>/<target>/<name>  activity marker: the handler is active
//   <hook>/global/<name>           the same for a global handler
//   .refresh-pending               a marked batch's changes may not be
//                                  handed on to the chain yet
//
// A handler name is "<priority>-<template>-<random>"; mkdtemp chooses the
// six random characters, which keeps names unique between processes. The
// store takes no lock of its own.
//
// This header holds what every registry operation shares: the paths, the
// type table, taking a name apart and reading one record's identity.
#pragma once

#include "kelto/fixed_paths.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kelto::handlers {

// The store's fixed places (the table of fixed paths): its root and the
// records' directory info/. hooks/ and spool/ below the root belong to the
// installed handler programs and are never touched by the registry.
using kelto::kInfoDir;
using kelto::kStoreRoot;

// The store's root holds this mark while a marked StoreBatch may have
// changes the refresh has not handed on yet (see StoreBatch).
inline constexpr char kRefreshPendingMark[] = ".refresh-pending";

// Every path is formed into a buffer of this size: a path of
// kPathBufferSize characters or more is refused, never cut.
inline constexpr std::size_t kPathBufferSize = 4096;
// Parameter values are read through this many bytes: at most 502
// characters after trimming.
inline constexpr unsigned kParamBufferSize = 503;

// Parameter (file) names of a record.
inline constexpr char kParamHook[] = "hook";
inline constexpr char kParamHandlerType[] = "handler-type";
inline constexpr char kParamContext[] = "context";
inline constexpr char kParamExecutable[] = "executable";
inline constexpr char kParamGlobal[] = "global";

// The handler type table. The order is the order in which the activity
// index is probed; the last type is the one without a target.
inline constexpr std::array<const char *, 5> kHandlerTypes = {"sender", "recipient", "sender-domain",
                                                              "recipient-domain", kParamGlobal};
inline constexpr std::size_t kGlobalTypeIndex = 4;
// The two domain types are probed with the domain part of a mail name.
inline constexpr std::size_t kFirstDomainTypeIndex = 2;

// mkdtemp pattern of a new record: info directory, priority, template.
inline constexpr char kRecordPatternFormat[] = "%s/%s-%s-XXXXXX";

// Modes and owner of what the registry creates.
inline constexpr mode_t kRecordDirMode = 0755;
inline constexpr mode_t kParamFileMode = 0644;
inline constexpr mode_t kMarkerMode = 0644;
inline constexpr mode_t kActivityDirMode = 0755;
inline constexpr uid_t kActivityDirOwner = 0;
inline constexpr gid_t kActivityDirGroup = 0;

// The three parts of a handler name.
struct HandlerNameParts {
    std::string priority;
    std::string template_name;
    std::string random;
};

// A record's identity as a lookup sees it: its values as stored.
struct HandlerRecordKey {
    std::string hook;
    std::string type;
    // The value of the parameter named by the stored type. Not read (empty)
    // when the stored type is exactly "global", or when it is no type of the
    // table in any letter case: such a record matches no lookup by target.
    std::optional<std::string> target;
};

}  // namespace kelto::handlers

// The table's own (lower-case) form of type when it names a type of the
// table ignoring case; null for null, empty or unknown types. No message.
const char *handler_type_canonical(const char *type);

// True for the canonical name of the one type without a target.
bool handler_type_is_global(const char *canonical_type);

// Takes name apart: the priority is the text before the first "-", the
// random part the text after the last "-", the template what lies between
// (it may itself hold "-"). Refused, logged at LOG_ERR, nullopt:
// "Invalid handler name '%s': missing priority section" (no "-"),
// "Invalid handler name '%s': missing random part" (one "-" only),
// "Invalid handler name '%s': empty template part" ("10--Ab12cd").
std::optional<kelto::handlers::HandlerNameParts> handler_name_parse(const char *name);

// Null when value, written as a parameter file, reads back as itself: it
// has no control character (a line break would end the value early) and
// no white space at either end (reading trims it). Otherwise a short
// reason for a log message, such as "contains a control character". A
// target that reads back otherwise would name another recipient's
// activity directory.
const char *handler_value_problem(std::string_view value);

// Reads the identity of record name (a name of the info directory): its
// hook, its type as stored and, for a type with a target, that target.
// nullopt after a logged message when a file cannot be read ("Unable to get
// string from file: %s\n", with read_first_line's own report) or name is no
// single path component. Only reads the store. handler_find is built on it,
// so an index built from it answers exactly as handler_find does.
std::optional<kelto::handlers::HandlerRecordKey> handler_record_key(const char *name);

// Whether a record with key answers handler_find(…, type, target, hook): the
// stored hook and type equal hook and type exactly, and for any type but
// exactly "global" the stored target equals target ignoring case (a null
// target matches nothing).
bool handler_key_matches(const kelto::handlers::HandlerRecordKey &key, const char *type, const char *target,
                         const char *hook);

// The mail handler registry: finding, creating, activating, copying,
// moving and removing handlers of the store described in handler_store.h,
// and ordering their names the way the mail handler chain ranks them.
//
// Every message goes through kelto_log at LOG_ERR unless said otherwise;
// the file helpers below may add their own print_error reports. Every value
// that becomes a path component inside the store (handler name, template,
// priority, hook, type, target, parameter name) must be one: a value that is
// empty where one is required, holds "/" or is "." or ".." is refused with
// "Invalid <what> '<value>': <reason>" and the operation's failure result,
// before anything is created or removed.
#pragma once

#include "kelto/handler_store.h"

#include <optional>
#include <string>
#include <vector>

// Action codes of handler_action.
inline constexpr unsigned HANDLER_REMOVE = 1;      // deactivate, then delete the record
inline constexpr unsigned HANDLER_ACTIVATE = 2;    // make the activity directory and the marker
inline constexpr unsigned HANDLER_DEACTIVATE = 3;  // delete the marker
inline constexpr unsigned HANDLER_IS_ACTIVE = 4;   // 1 when the marker exists, else 0
inline constexpr unsigned HANDLER_COPY = 5;        // an active copy for another target, unless one exists
inline constexpr unsigned HANDLER_MOVE = 6;        // copy, then remove this handler

// ------------------------------------------------------------------ lookup

// The name of the first record, in directory order, whose name contains
// template_name and which matches type, target and hook (handler_key_matches).
// type must name a type of the table ignoring case; target is needed for
// every type but global. nullopt when none matches or on failure:
// "Some parameter(s) were not defined" (template or hook null or empty),
// "Invalid handler type '%s'", "Some parameter was not defined" (target),
// "Unable to open directory %s: %s". A record that cannot be read is logged
// ("Skipping unreadable handler record '%s'", LOG_WARNING) and skipped.
std::optional<std::string> handler_find(const char *template_name, const char *type, const char *target,
                                        const char *hook);

// The value of parameter param of handler name (first line, trimmed).
// nullopt after "either handler name '%s' or param '%s' are too long to be
// stored in the filesystem", "No such parameter '%s' for handler '%s'" or
// "Unable to get string from file: %s\n".
std::optional<std::string> handler_get_param(const char *name, const char *param);

// 1 when some handler of hook is active for target (a mail name), 0 when
// none, -1 on failure. Probes, in the table's order, <hook>/sender/<target>,
// <hook>/recipient/<target>, <hook>/sender-domain/<domain>,
// <hook>/recipient-domain/<domain> (domain: the text after the first "@";
// without "@" these two are skipped) and <hook>/global; any entry of a
// probed directory counts. Messages: "Path %s/%s/%s/%s too long to be stored
// in the filesystem", "Unable to open dir %s: %s"; a domain part that is no
// single path component ("user@", "user@..") is refused.
int handler_present(const char *target, const char *hook);

// ---------------------------------------------------------------- creation

// Makes a new record "<priority>-<template>-<random>" under the info
// directory and applies action to it (HANDLER_ACTIVATE or
// HANDLER_DEACTIVATE in practice). type: any letter case, stored in the
// table's form; target (lower-cased) is required except for global, where
// it is ignored; executable must exist and is linked unchanged; an empty
// context writes no file. Returns the final action's result, or -1 when the
// creation itself failed, in which case nothing is left in the store. The
// new record and its action are synchronised once, together.
// The new name is not returned: see handler_create_named.
int handler_create(const char *template_name, const char *type, const char *target, const char *executable,
                   const char *context, const char *hook, const char *priority, unsigned action);

// handler_create for callers that keep their own index of the store: the
// new handler's name once its record is complete (its final action may
// still have failed: *action_result, when given, holds that action's
// result, or -1 when the creation failed); nullopt when nothing was made.
std::optional<std::string> handler_create_named(const char *template_name, const char *type, const char *target,
                                                const char *executable, const char *context, const char *hook,
                                                const char *priority, unsigned action, int *action_result = nullptr);

// Writes parameter file "<dir>/<name>": value and one newline, mode 0644.
// A new file is written plainly (made with O_EXCL, written, closed; made
// durable by the store's next flush, see handler_store_sync). An existing
// file that already holds exactly that is left alone; any other existing
// file is rewritten through file_str under the file's lock. A null or empty
// value writes nothing (0). -1 after "Unable to create file '%s'" or
// "Unable to add string '%s' to '%s'" through print_error (the process goes
// on).
int handler_put_param(const char *dir, const char *name, const char *value);

// ----------------------------------------------------------------- actions

// Applies code to handler name. new_target is used by HANDLER_COPY and
// HANDLER_MOVE only. Results: HANDLER_IS_ACTIVE 1 or 0, the others 0; -1
// when the record cannot be read (nothing changes then) or the action fails.
// The handler's activity directory is removed when the action leaves it
// empty. After a change the store is synchronised once, however many steps
// the action took (handler_store_sync, in a StoreBatch of its own); an
// action that changes nothing (activating an active handler, deactivating
// an inactive one, HANDLER_IS_ACTIVE, a copy onto a target that has one, a
// move onto the handler's own target) writes nothing and does not start
// the synchronisation. A code outside 1..6 logs "UKNOWN ACTION %d requested
// for handler %s" and gives -1. A move onto the handler's own target
// changes nothing (0).
int handler_action(const char *name, const char *new_target, unsigned code);

// Deactivates handler name and deletes its record, synchronising once; 0 or
// -1.
int handler_remove(const char *name);

// Tells that the store has changed. Outside a StoreBatch: flushes the
// filesystem that holds the store to disk, then runs the store
// synchronisation utility with "refresh" when it is a regular file with the
// owner-execute bit. Inside one: only notes the change, and the batch's end
// does both, once. Every operation of this header that changes the store
// calls it. A failed flush logs "Unable to flush the handler store %s to
// disk: %s" and starts no refresh, so that the utility never hands on
// changes a crash could take back; a failed run logs "Cannot sync tmps
// storage to fs". Never fails the operation that called it.
void handler_store_sync();

namespace kelto::handlers {

// A group of store changes that is flushed and synchronised once, when the
// group is complete: while a StoreBatch is alive anywhere in the process,
// handler_store_sync only notes that the store changed; when the outermost
// one ends, a noted change is flushed to disk and "refresh" runs once, as
// handler_store_sync does for a single change. Nothing runs when nothing
// changed. Scopes nest; only the outermost acts. The registry's own
// operations that make several changes (a creation with its action, a
// removal, a move, an update, the mass operations) each run inside one, so
// a caller's batch takes them in too. For one thread: the registry keeps
// no lock of its own.
//
// A record's files are written plainly (no temporary file, no fsync of
// their own); until the flush, a crash can leave them empty, and
// handlers_discard_unfinished takes such a record for unfinished.
//
// A caller whose batches a kill must not leave unannounced (spam-restore,
// one batch per domain) asks for RefreshMark::kept: the outermost batch
// then leaves the mark kRefreshPendingMark in the store's root from its
// start until its refresh ran (it stays when the flush or the refresh
// failed), and handler_store_sync_pending, run by the next such caller
// before anything else, finishes what the killed one left.
enum class RefreshMark { none, kept };

class StoreBatch {
public:
    explicit StoreBatch(RefreshMark mark = RefreshMark::none);
    ~StoreBatch();
    StoreBatch(const StoreBatch &) = delete;
    StoreBatch &operator=(const StoreBatch &) = delete;
};

}  // namespace kelto::handlers

// When a marked batch left its mark (its process was killed, or its flush
// or refresh failed), flushes the store and runs the refresh now, and
// removes the mark once both worked. True when there was a mark.
bool handler_store_sync_pending();

// -------------------------------------------------------- mass operations

// Removes every record of template_name (its template part, exactly) whose
// creation was cut short, and the activity markers of its name: its hook,
// its handler-type or a target file is missing or empty (or, for a global
// record, the global flag is missing), and no creator holds the record
// directory's lock, which a creation holds until those files, written last,
// are in place. A record whose files a crash took back before the store's
// flush looks the same: its files are there but empty, its marker may be
// there. A link in place of a record directory is left alone. Each removal
// is logged at LOG_WARNING ("Removed unfinished handler record '%s'"), and
// the store is synchronised once when anything went. The number removed;
// -1 when the record table cannot be read (logged).
int handlers_discard_unfinished(const char *template_name);

// Applies code to every record whose template part equals template_name, or
// to every record for "all", synchronising once for the whole walk. 0 when
// every action returned 0; otherwise "Some errors was occured in mass hook
// operation. errors: %i" and -1. A name that cannot be taken apart counts
// as an error (not with "all").
int handlers_template_action(const char *template_name, unsigned code);

// Applies code to every record whose target equals name (a mail name, with
// "@"), or, for a domain name, every record whose target is the domain or a
// mail name of it; new_value (may be null) is the new target, for a domain
// the new domain ("local@<new_value>" for mail-name records). With
// HANDLER_MOVE this carries a renamed domain's handlers over. Synchronised
// once for the whole walk. 0, or -1 after the summary message as above.
int handlers_mailname_action(const char *name, const char *new_value, unsigned code);

// Replaces the handler found by (template, type, target, hook) with a new
// record that keeps its activity. Empty or null executable, context or
// priority keep the old handler's own (its link's text, its context, its
// name's priority). Every value is checked before the old handler is
// touched; -1 when one fails, else the new creation's result. The removal
// and the creation are synchronised once, together.
int handler_update(const char *template_name, const char *type, const char *target, const char *executable,
                   const char *context, const char *hook, const char *priority);

// ---------------------------------------------------------------- ordering

// qsort-style order of two handler names (pointers to two elements of an
// array of names): by the number of the first "-"-separated field (read as
// %i does: 0x hexadecimal, leading 0 octal; not a number: 0), then the
// second and the third field with strcoll (a missing field counts as "").
// Negative, 0 or positive.
int handler_name_cmp(const std::string *a, const std::string *b);

// Sorts names in place, lowest priority number first; returns names.
std::vector<std::string> &handlers_sort(std::vector<std::string> &names);

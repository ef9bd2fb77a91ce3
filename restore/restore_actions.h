// Everything a restore run changes goes through one RestoreActions: the
// real run applies each change, a dry run (--dry-run) prints it and changes
// nothing. The passes decide what to change; the actions only carry it out,
// so a dry run shows exactly what the same database would make a real run
// do.
#pragma once

#include "kelto/handlers.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

class RestoreActions {
public:
    virtual ~RestoreActions() = default;

    // Runs the panel utility sievectl with argv (argv[0] is the name it
    // sees). 0 when it exited with status 0; otherwise non-zero, reported by
    // the runner.
    virtual int sievectl(const char *const argv[]) = 0;

    // Removes every line of the file at path that contains mark, under the
    // file's lock, keeping the other lines, owner and mode. A missing file is
    // reported and changes nothing.
    virtual void remove_lines(const std::string &path, const char *mark) = 0;

    // Creates the spam handler of recipient with activity action
    // (HANDLER_ACTIVATE or HANDLER_DEACTIVATE). Its name, or nullopt when
    // nothing was made (reported by the registry). *action_result holds the
    // final action's result.
    virtual std::optional<std::string> create_handler(const std::string &recipient, unsigned action,
                                                      int *action_result) = 0;

    // 1 when handler name is active, 0 when not, -1 when its record cannot
    // be read. Reads only.
    virtual int is_active(const std::string &name) = 0;

    // Applies action (HANDLER_ACTIVATE or HANDLER_DEACTIVATE) to handler
    // name, whose recipient is recipient; changed says whether its activity
    // changes. 0 or -1.
    virtual int set_activity(const std::string &name, const std::string &recipient, unsigned action,
                             bool changed) = 0;

    // Removes handler name (of recipient) from the store. 0 or -1.
    virtual int remove_handler(const std::string &name, const std::string &recipient) = 0;

    // Opens a group of handler changes that the chain is told of once,
    // when the returned scope ends (a domain, the prune step): the store is
    // flushed and synchronised then, if anything changed, and a run killed
    // inside it leaves a mark that the next run finishes. Null when the
    // actions change nothing.
    virtual std::unique_ptr<kelto::handlers::StoreBatch> open_batch() = 0;
};

// Applies every change.
std::unique_ptr<RestoreActions> make_applying_actions();

// Prints every change to out, one per line, and changes nothing: sievectl
// command lines as a shell would take them (the utility's full path, then
// the arguments, each quoted where needed), everything else as a comment
// line beginning with "# ".
std::unique_ptr<RestoreActions> make_printing_actions(FILE *out);

// word as one shell word: unchanged when it consists only of characters no
// shell treats specially, else in single quotes (a quote inside as '\'').
std::string shell_quote(const std::string &word);

// Where the runner starts sievectl from: the admin/bin directory under
// PRODUCT_ROOT_D.
std::string sievectl_path();

// What the interrupt, concurrency and security tests of spam-restore share:
// a panel tree made ready in any sandbox, runs of the installed program
// with arbitrary wrappers around it, and views of the sandbox's trees that
// two runs can be compared by.
#pragma once

#include "restore_fixture.h"

#include <map>
#include <string>
#include <vector>

namespace kcptest {

// Where the tests keep their own state inside the sandbox: the stand-ins'
// state tree, which the restore never touches.
inline constexpr char kStateDir[] = "/var/lib/kcp-standins";
inline constexpr char kStore[] = "/usr/local/kcp/handlers";
inline constexpr char kMailnames[] = "/var/qmail/mailnames";

class RobustRestoreTest : public RestoreTest {
protected:
    void SetUp() override;

    // What a panel server has before any restore: its configuration, the
    // administrator's password, the record table; sievectl's stand-in told
    // not to start spamd.
    static void prepare_panel_tree(Sandbox &box);

    // Runs argv (argv[0] absolute inside the sandbox) in box with the
    // database reachable; the stand-ins are bound unless standins is false.
    static RunResult run_in(Sandbox &box, const std::vector<std::string> &argv,
                            std::vector<std::pair<std::string, std::string>> bind_over = {}, bool standins = true);

    // The handler store as a sorted list of lines, with the random parts of
    // handler names replaced by the recipient of the record they name, so
    // two stores built by different runs compare equal when they hold the
    // same handlers: every record with its files (content, link target,
    // mode), every activity directory and marker with mode and owner.
    // Partial records, orphan markers and duplicate handlers all show.
    static std::vector<std::string> registry_fingerprint(const Sandbox &box);

    // Every entry under the mailnames tree: type, mode, owner and content
    // (a link: its target), by path. Left-over temporary files show.
    static std::map<std::string, std::string> mailnames_state(const Sandbox &box);

    // Every entry of the sandbox's private trees with type, mode, owner,
    // size, modification time and link target, by inside path; what is
    // below a link is not followed.
    static std::map<std::string, std::string> tree_state(const Sandbox &box);

    // A host file holding a shell script for bind_over, in box's scratch.
    static std::string host_script(const Sandbox &box, const std::string &name, const std::string &body);

    // The lines only one of two sorted lists holds, marked "- " (only in
    // expected) and "+ " (only in actual); empty when they are equal.
    static std::string line_differences(const std::vector<std::string> &actual,
                                        const std::vector<std::string> &expected);
    static std::string line_differences(const std::map<std::string, std::string> &actual,
                                        const std::map<std::string, std::string> &expected);

    // "status N" and both output streams, for failure messages.
    static std::string describe(const RunResult &r);
};

// SQL for a generated panel of mailboxes mailboxes over domains domains:
// mailbox k is user<k> of domain<d>.test (d = k % domains + 1), with
// k % 3 aliases user<k>-a, user<k>-b; its filter is on unless k % 4 == 0;
// every fifth has a settings record with a black-list entry; the spam
// filter package is recorded as installed.
std::string generated_panel_sql(unsigned mailboxes, unsigned domains);

// Writes the .qmail file of every mailbox k with k % 3 != 0 into box (the
// others have no directory): the old filter's line where its filter is on,
// the chain's line and a forward; owner 1000+k, mode 0600.
void write_generated_qmail_files(Sandbox &box, unsigned mailboxes, unsigned domains);

}  // namespace kcptest

// The handler store tests run in the sandbox, where /usr/local/kcp and
// /usr/lib/kelto-9.0 are private scratch trees. The fixture empties the
// store (all but the installed programs in hooks/ and the spool) before and
// after each test, leaving an empty record table, records the log and can put a recording double in the
// place of the store synchronisation utility.
#pragma once

#include "capture.h"
#include "file_test_support.h"
#include "kelto/handlers.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kcptest {

inline constexpr char kStore[] = "/usr/local/kcp/handlers";
inline constexpr char kInfo[] = "/usr/local/kcp/handlers/info";
inline constexpr char kHook[] = "before-local";
// The spam hook as the restore tool registers it; the fixture makes a
// stand-in program there when the staged install did not bring one.
inline constexpr char kSpamProgram[] = "/usr/local/kcp/handlers/hooks/spam";
inline constexpr char kHooksync[] = "/usr/lib/kelto-9.0/hooksync";
// Where the hooksync double writes one line per run: its arguments.
inline constexpr char kHooksyncCalls[] = "/tmp/hooksync.calls";

// Everything below a directory, one sorted line per entry: "path d 0755"
// for a directory, "path f 0644 [content]" for a regular file, "path l text"
// for a symbolic link (paths relative to the directory).
std::vector<std::string> tree_snapshot(const std::string &root);

// tree_snapshot of the store without the installed programs and the spool.
std::vector<std::string> store_snapshot();

// Entry names of a directory, sorted; empty when it is missing.
std::vector<std::string> entries(const std::string &dir);

class StoreTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new handler of the spam template for hook before-local, priority 10,
    // context "context", the spam program; its name.
    static std::string make_handler(const char *type, const char *target, unsigned action,
                                    const char *template_name = "spam", const char *hook = kHook,
                                    const char *priority = "10", const char *context = "context");

    // The marker path of an active handler with a target, or of a global one
    // (target null).
    static std::string marker(const char *hook, const char *type, const char *target, const std::string &name);
    static std::string record(const std::string &name) { return std::string(kInfo) + "/" + name; }

    // Writes a hooksync double that records its arguments and exits with
    // status (after writing a line to stderr when status is not 0).
    static void install_hooksync(int status, mode_t mode = 0755);
    // The double's runs so far, each as its arguments joined by " ".
    static std::vector<std::string> hooksync_calls();

    bool logged(const std::string &text) const;
    void clear_log() { recorded_log().clear(); }

    LogRecorder log_;

private:
    static void empty_store();
};

}  // namespace kcptest

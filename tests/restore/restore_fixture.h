// Running the installed spam-restore in a sandbox against a private MariaDB
// server that holds the panel database.
#pragma once

#include "mariadb_server.h"
#include "sandbox.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kcptest {

using Command = std::vector<std::string>;

// One spam handler of the registry as the chain sees it.
struct SpamHandler {
    std::string name;
    bool active;
    bool operator==(const SpamHandler &) const = default;
};

class RestoreTest : public testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // Runs the installed spam-restore with args; the stand-ins of sievectl
    // and hooksync are in place unless bind_over replaces them.
    RunResult restore(const std::vector<std::string> &args = {},
                      std::vector<std::pair<std::string, std::string>> bind_over = {}, bool standins = true);

    static MariadbServer &db() { return *server_; }
    void sql(const std::string &statements) const { (void)server_->execute(statements); }

    // Every sievectl command line the stand-in accepted, in order.
    std::vector<Command> sievectl_calls() const;
    std::size_t hooksync_calls() const;
    // recipient -> its spam handler, read from the store's files.
    std::map<std::string, SpamHandler> spam_handlers() const;
    // Record files of one handler: file name -> content ("-> target" for the link).
    std::map<std::string, std::string> record(const std::string &name) const;

    // A host file holding a shell script, for bind_over.
    std::string script(const std::string &name, const std::string &body);

    // The messages of a run's syslog records at their priorities.
    static std::vector<std::string> logged(const RunResult &result);

    Sandbox sandbox_;

private:
    static std::unique_ptr<MariadbServer> server_;
};

// The restore's own syslog identity is its argv[0].
inline constexpr char kRestorePath[] = "/usr/local/kcp/admin/sbin/spam-restore";
inline constexpr char kSievectl[] = "/usr/local/kcp/admin/bin/sievectl";

}  // namespace kcptest

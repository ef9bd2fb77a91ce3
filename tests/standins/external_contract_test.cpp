// The composed values of the outside components' header: where the system
// looks for them must be where the stand-ins (and the real ones) are.
#include "kelto/error.h"
#include "kelto/external.h"

#include <gtest/gtest.h>
#include <string>

namespace ext = kelto::external;

TEST(ExternalContract, PathsComeOutAsThePanelHasThem)
{
    EXPECT_STREQ(ext::kHooksyncPath, "/usr/lib/kelto-9.0/hooksync");
    EXPECT_EQ(alloc_sprintf(ext::kAdminUtilityPathFormat, "/usr/local/kcp", ext::kSievectlName),
              "/usr/local/kcp/admin/bin/sievectl");
    EXPECT_EQ(alloc_sprintf(ext::kSievectlInstalledFormat, "/opt/kcp"), "/opt/kcp/admin/sbin/sievectl");
    EXPECT_EQ(alloc_sprintf(ext::kLibUtilityPathFormat, ext::kPanelLibDir, ext::kHooksyncName),
              std::string(ext::kHooksyncPath));
    EXPECT_EQ(alloc_sprintf(ext::kSievectlAddToListFormat, ext::kSievectlListKinds[2]), "--add-to-unblacklist");
}

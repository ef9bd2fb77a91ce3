/*
 * Fills the admin-utility path format with the product root and sievectl's name.
 */
#include "restore_actions.h"

#include "kelto/conf.h"
#include "kelto/error.h"
#include "kelto/external.h"

std::string sievectl_path()
{
    return alloc_sprintf(kelto::external::kAdminUtilityPathFormat, conf_get(PRODUCT_ROOT_D),
                         kelto::external::kSievectlName);
}

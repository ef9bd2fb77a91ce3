/*
 * Turns a handler's final standard-error bytes and its exit code into a verdict. Pass or Stop
 * needs both to match; anything else is Failure.
 */
#include "chain.h"

#include "kelto/external.h"

namespace kcp_standins {

ChainVerdict chain_verdict(std::string_view tail, int exit_code)
{
    namespace chain = kelto::external;
    if (tail == chain::kVerdictPass && exit_code == chain::kChainExitPass) {
        return ChainVerdict::Pass;
    }
    if (tail == chain::kVerdictStop && exit_code == chain::kChainExitStop) {
        return ChainVerdict::Stop;
    }
    return ChainVerdict::Failure;
}

}  // namespace kcp_standins

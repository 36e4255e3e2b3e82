// Compiled only by the host-side boundary check (tests/plugin/CMakeLists.txt): a take's
// recorded curves are the host's to read. Called as a plug-in would, on the take, this must
// not build; through the host's HostSide (HOST_SIDE defined) it must.
#include "fbsdk/fbsdk.h"
#ifdef HOST_SIDE
#include "orsdk_host/host_side.h"
#endif

std::size_t CurveCount(const ORSDK2019::FBTake& take)
{
#ifdef HOST_SIDE
    return orsdk_host::HostSide::GetCurves(take).size();
#else
    return take.GetCurves().size();
#endif
}

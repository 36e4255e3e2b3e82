/*
 * Keeps a take's recorded curves, one for each pair of source node and layer, and the process's
 * list of takes with the current one. GetRecordCurve makes a curve when it is first asked for;
 * mCurves holds the curves in the order of making, and mCurvesOfSource finds their positions by
 * source. A take's mMutex guards its curves and layers, and the mutex in TheTakes guards the list;
 * where both are needed, the list's is taken first.
 */
#include "fbsdk/fbmodel.h"
#include "fbsdk/fbsystem.h"
#include "orsdk_host/host_side.h"
#include "orsdk_host/host_system.h"
#include "system/scene_access.h"

#include <algorithm>

namespace ORSDK2019 {

FBTake::FBTake(const char* name) { LongName = name ? name : ""; }

// The curves are taken out under the lock and deleted after it is released, so a MakeRoomAhead
// already running finishes before any curve goes.
FBTake::~FBTake()
{
    std::vector<FBTakeCurve> curves;
    {
        std::lock_guard lock(mMutex);
        curves.swap(mCurves);
        mCurvesOfSource.clear();
    }
    for (const FBTakeCurve& curve : curves) {
        // The source is detached before its curve is deleted, or it would go on pointing at it. A
        // source that by now records into another curve is left alone.
        if (curve.source && curve.source->GetAnimationToRecord() == curve.curve)
            orsdk_host::HostSide::SetAnimationToRecord(*curve.source, nullptr);
        curve.curve->FBDelete();
    }
}

bool FBTake::Is(int typeId) const { return typeId == FBTake::TypeInfo || FBComponent::Is(typeId); }

int FBTake::GetCurrentLayer() const
{
    std::lock_guard lock(mMutex);
    return mCurrentLayer;
}

void FBTake::SetCurrentLayer(int layer)
{
    std::lock_guard lock(mMutex);
    // A layer out of range is ignored and the current one stays.
    if (layer >= 0 && layer < mLayerCount) mCurrentLayer = layer;
}

int FBTake::GetLayerCount() const
{
    std::lock_guard lock(mMutex);
    return mLayerCount;
}

// A take has at least one layer, and the current layer is pulled into range: going from 4 layers
// to 2 with layer 3 current makes layer 1 current. Curves of the layers cut off stay in mCurves.
void FBTake::SetLayerCount(int count)
{
    std::lock_guard lock(mMutex);
    mLayerCount = std::max(count, 1);
    mCurrentLayer = std::min(mCurrentLayer, mLayerCount - 1);
}

// Asking again for the same source and layer returns the same curve, which the take owns. Null for
// a null source or a layer out of range.
FBAnimationNode* FBTake::GetRecordCurve(FBAnimationNode* source, int layer)
{
    if (!source) return nullptr;
    std::lock_guard lock(mMutex);
    if (layer < 0 || layer >= mLayerCount) return nullptr;
    std::vector<std::size_t>& positions = mCurvesOfSource[source];
    for (std::size_t position : positions)
        if (mCurves[position].layer == layer) return mCurves[position].curve;
    const std::string name = source->LongName.Get().str();
    auto* curve = new FBAnimationNode(source->GetUserId(), name.c_str(), source->GetDataType().c_str());
    // The size before the push is the index of the new entry. Indexes stay good when the vector
    // grows, as pointers to its entries would not.
    positions.push_back(mCurves.size());
    // Name and type are copied, so the entry still describes the curve after ForgetSource has
    // cleared its source.
    mCurves.push_back({source, name, source->GetDataType(), layer, curve});
    return curve;
}

// The list is a copy, but the curves it points to still belong to the take.
std::vector<FBTakeCurve> FBTake::GetCurves() const
{
    std::lock_guard lock(mMutex);
    return mCurves;
}

// The recorded curves stay in the take and only lose their link. The index entry has to go too: a
// later node made at the same address would otherwise be given the old node's curves.
void FBTake::ForgetSource(const FBAnimationNode* source)
{
    std::lock_guard lock(mMutex);
    const auto positions = mCurvesOfSource.find(source);
    if (positions == mCurvesOfSource.end()) return;
    for (std::size_t position : positions->second) mCurves[position].source = nullptr;
    mCurvesOfSource.erase(positions);
}

void FBTake::MakeRoomAhead()
{
    // Under the take's lock, which its destructor takes before it deletes the curves.
    std::lock_guard lock(mMutex);
    for (const FBTakeCurve& curve : mCurves)
        if (curve.source && curve.source->GetAnimationToRecord() == curve.curve)
            orsdk_host::HostSide::MakeRoomAhead(*curve.curve);
}

void FBTake::DropRoomAhead()
{
    std::lock_guard lock(mMutex);
    // Covers all curves, including those whose source has stopped recording into them since
    // MakeRoomAhead.
    for (const FBTakeCurve& curve : mCurves) orsdk_host::HostSide::DropRoomAhead(*curve.curve);
}

}  // namespace ORSDK2019

namespace {

struct Takes {
    std::mutex mutex;
    std::vector<ORSDK2019::FBTake*> takes;
    ORSDK2019::FBTake* current = nullptr;
};

Takes& TheTakes()
{
    static auto* takes = new Takes;
    return *takes;
}

}  // namespace

namespace orsdk {

void ForgetRecordSourceInTakes(const ORSDK2019::FBAnimationNode* node)
{
    std::lock_guard lock(TheTakes().mutex);
    for (ORSDK2019::FBTake* take : TheTakes().takes) orsdk_host::HostSide::ForgetSource(*take, node);
}

}  // namespace orsdk

namespace orsdk_host {

std::vector<ORSDK2019::FBTake*> Takes()
{
    // Makes the first take if there is none, so the list is not empty. It locks the same
    // non-recursive mutex and so must run before the lock below.
    CurrentTake();
    std::lock_guard lock(TheTakes().mutex);
    return TheTakes().takes;
}

ORSDK2019::FBTake* AddTake(const std::string& name)
{
    auto* take = new ORSDK2019::FBTake(name.c_str());
    std::lock_guard lock(TheTakes().mutex);
    TheTakes().takes.push_back(take);
    if (!TheTakes().current) TheTakes().current = take;
    return take;
}

void SetCurrentTake(ORSDK2019::FBTake* take)
{
    std::lock_guard lock(TheTakes().mutex);
    auto& takes = TheTakes().takes;
    // The pointer is only compared, not followed, so null or a take that is no longer listed is
    // ignored.
    if (std::find(takes.begin(), takes.end(), take) != takes.end()) TheTakes().current = take;
}

ORSDK2019::FBTake* CurrentTake()
{
    {
        std::lock_guard lock(TheTakes().mutex);
        if (TheTakes().current) return TheTakes().current;
    }
    // Two first callers may race here; the second finds the first's take.
    auto* take = new ORSDK2019::FBTake("Take 001");
    std::lock_guard lock(TheTakes().mutex);
    if (TheTakes().current) {
        delete take;
        return TheTakes().current;
    }
    TheTakes().takes.push_back(take);
    TheTakes().current = take;
    return take;
}

// The list is emptied under the lock and the takes are deleted outside it, since a deletion that
// reached ForgetRecordSourceInTakes would need the same mutex. The next CurrentTake starts a new
// list.
void DeleteAllTakes()
{
    std::vector<ORSDK2019::FBTake*> takes;
    {
        std::lock_guard lock(TheTakes().mutex);
        takes.swap(TheTakes().takes);
        TheTakes().current = nullptr;
    }
    for (ORSDK2019::FBTake* take : takes) take->FBDelete();
}

}  // namespace orsdk_host

#include "take_figures.h"

#include "orhost/host_side.h"
#include <algorithm>
#include <map>
#include <vector>

namespace orhost::cli {

using namespace ORSDK2019;

TakeFigures MeasureTake(FBDevice* device, const FBTake& take, FBTime recordedUntil)
{
    TakeFigures figures;
    // Recording keys each node into the take's curve for it.
    std::map<const FBAnimationNode*, std::vector<const FBAnimationNode*>> curvesPerNode;
    for (FBAnimationNode* node : orhost::HostSide::AnimationNodesOut(*device)) curvesPerNode[node];
    for (const FBTakeCurve& recorded : orhost::HostSide::GetCurves(take)) {
        auto node = curvesPerNode.find(recorded.source);
        if (node != curvesPerNode.end() && recorded.curve) node->second.push_back(recorded.curve);
    }
    figures.nodes = curvesPerNode.size();

    // Per key time: whether some node keyed then differs from its own previous key. The
    // keys are read where they lie: a copy of an hour's take would double what the take
    // holds just as it is about to be saved.
    std::map<FBTime, bool> changedAt;
    bool firstNode = true;
    for (const auto& [node, curves] : curvesPerNode) {
        std::size_t count = 0;
        FBAnimationKey previous{};
        const auto take = [&](const FBAnimationKey& key) {
            const bool repeats = count > 0 &&
                                 std::equal(std::begin(key.mValue), std::end(key.mValue), std::begin(previous.mValue));
            if (repeats) ++figures.repeatedKeys;
            bool& changed = changedAt[key.mTime];
            changed = changed || !repeats;
            previous = key;
            ++count;
        };
        if (curves.size() == 1) {
            orhost::HostSide::VisitKeys(*curves.front(), take);  // in time order
        } else {
            std::vector<FBAnimationKey> keys;
            for (const FBAnimationNode* curve : curves) {
                const std::vector<FBAnimationKey> more = orhost::HostSide::GetKeys(*curve);
                keys.insert(keys.end(), more.begin(), more.end());
            }
            std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.mTime < b.mTime; });
            for (const FBAnimationKey& key : keys) take(key);
        }
        figures.fewestKeys = firstNode ? count : std::min(figures.fewestKeys, count);
        figures.mostKeys = std::max(figures.mostKeys, count);
        firstNode = false;
        if (count > 0) figures.lastKeyPerNode.push_back(previous.mTime);
    }
    figures.keyTimes = changedAt.size();
    for (const auto& [time, changed] : changedAt) ++(changed ? figures.distinctPoses : figures.repeatedPoses);

    const FBTimeSpan span = take.LocalTimeSpan;
    const FBTime end = std::max(span.GetStop(), recordedUntil);
    figures.gapFrom = span.GetStart();
    figures.gapTo = end;
    if (changedAt.empty()) return figures;
    figures.firstKey = changedAt.begin()->first;
    figures.lastKey = changedAt.rbegin()->first;

    // The span's ends count as the edges of the take; keys outside it widen nothing.
    std::vector<FBTime> edges{std::min(span.GetStart(), figures.firstKey)};
    for (const auto& [time, changed] : changedAt) edges.push_back(time);
    edges.push_back(std::max(end, figures.lastKey));
    figures.gapFrom = figures.gapTo = edges.front();
    for (std::size_t i = 1; i < edges.size(); ++i) {
        if (edges[i] - edges[i - 1] > figures.gapTo - figures.gapFrom) {
            figures.gapFrom = edges[i - 1];
            figures.gapTo = edges[i];
        }
    }
    return figures;
}

std::size_t TakeFigures::NodesEndingBefore(FBTime time) const
{
    return static_cast<std::size_t>(
        std::count_if(lastKeyPerNode.begin(), lastKeyPerNode.end(), [&](FBTime last) { return last < time; }));
}

}  // namespace orhost::cli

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
    std::map<const FBAnimationNode*, std::vector<FBAnimationKey>> keysPerNode;
    for (FBAnimationNode* node : orhost::HostSide::AnimationNodesOut(*device)) keysPerNode[node];
    for (const FBTakeCurve& recorded : orhost::HostSide::GetCurves(take)) {
        auto node = keysPerNode.find(recorded.source);
        if (node == keysPerNode.end() || !recorded.curve) continue;
        std::vector<FBAnimationKey> keys = orhost::HostSide::GetKeys(*recorded.curve);
        node->second.insert(node->second.end(), keys.begin(), keys.end());
    }
    figures.nodes = keysPerNode.size();

    // Per key time: whether some node keyed then differs from its own previous key.
    std::map<FBTime, bool> changedAt;
    bool firstNode = true;
    for (auto& [node, keys] : keysPerNode) {
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.mTime < b.mTime; });
        figures.fewestKeys = firstNode ? keys.size() : std::min(figures.fewestKeys, keys.size());
        figures.mostKeys = std::max(figures.mostKeys, keys.size());
        firstNode = false;
        if (!keys.empty()) figures.lastKeyPerNode.push_back(keys.back().mTime);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const bool repeats = i > 0 && std::equal(std::begin(keys[i].mValue), std::end(keys[i].mValue),
                                                     std::begin(keys[i - 1].mValue));
            if (repeats) ++figures.repeatedKeys;
            bool& changed = changedAt[keys[i].mTime];
            changed = changed || !repeats;
        }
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

// Finds the output nodes of a catalogue walk in the walk's own order.
//
// The catalogue maps and the device's node maps are filed under the same keys in the same
// byte-wise order, so a cursor that only moves forward finds each record's node in amortised
// constant time, where a lookup per record searches a tree of long keys that share their
// subject prefix. The per-sample writers and keyers walk this way; it allocates nothing.
//
//   NodeCursor nodes(mMarkerTranslationNodes);
//   for (const auto& [key, marker] : mDataReader->mMarkers)
//       if (FBAnimationNode* node = nodes.Find(key)) node->WriteData(value, info);
#pragma once

#include <fbsdk/fbsdk.h>

#include <map>
#include <string>

class NodeCursor {
public:
    using NodeMap = std::map<std::string, ORSDK2019::FBAnimationNode*>;

    explicit NodeCursor(const NodeMap& nodes) : mNodes(nodes), mAt(nodes.end()) {}

    // The node filed under key, or null when none is. Keys must be asked in ascending order.
    ORSDK2019::FBAnimationNode* Find(const std::string& key)
    {
        // The first key may be far into the map (the unlabeled slots follow every labeled
        // marker in the same map), so the walk starts with one search.
        if (!mStarted) {
            mAt = mNodes.lower_bound(key);
            mStarted = true;
        }
        while (mAt != mNodes.end() && mAt->first < key) ++mAt;
        return mAt != mNodes.end() && mAt->first == key ? mAt->second : nullptr;
    }

private:
    const NodeMap& mNodes;
    NodeMap::const_iterator mAt;
    bool mStarted = false;
};

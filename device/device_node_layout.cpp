// The device's per-sample node layout: for every record of the reader's flat catalogue
// layout, at the same position, the output node (or nodes) filed under its key. Made by one
// forward walk over each node map beside the reader's layout, which is in the same key order.
#include "device/optical_device.h"

#include "device/node_cursor.h"

#include "reader/data_reader.h"

using namespace ORSDK2019;

namespace {

template <class Layout>
void NodesOf(const Layout& records, const TrelmSimpleDeviceOptical::NodeMap& map, std::vector<FBAnimationNode*>& nodes)
{
    nodes.clear();
    nodes.reserve(records.size());
    NodeCursor cursor(map);
    for (const auto& [key, record] : records) nodes.push_back(key ? cursor.Find(*key) : nullptr);
}

}  // namespace

const TrelmSimpleDeviceOptical::NodeLayout& TrelmSimpleDeviceOptical::CurrentNodeLayout()
{
    TrelmDataReader& reader = *mDataReader;
    if (!reader.IsLaidOut()) reader.LayOutCatalogue();
    if (mNodeLayout.stale || mNodeLayout.generation != reader.mLayoutGeneration) {
        NodesOf(reader.mMarkerLayout, mMarkerTranslationNodes, mNodeLayout.markers);
        NodesOf(reader.mUnlabeledLayout, mMarkerTranslationNodes, mNodeLayout.unlabeled);
        NodesOf(reader.mSegmentLayout, mSegmentTranslationNodes, mNodeLayout.segmentTranslations);
        NodesOf(reader.mSegmentLayout, mSegmentRotationNodes, mNodeLayout.segmentRotations);
        mNodeLayout.generation = reader.mLayoutGeneration;
        mNodeLayout.stale = false;
    }
    return mNodeLayout;
}

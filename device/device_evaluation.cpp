// Live evaluation: at every evaluation of the device the latest sampled values go into the
// output nodes, marker and segment positions in centimetres (the server's millimetres times
// 0.1), segment rotations as XYZ Euler degrees. The same writers put zeros into the nodes
// of a kind that the user switches off.
//
// Locking: a writer holds mTemplateMutex (the node maps cannot change under it) and then
// the reader's data lock, so it never meets a catalogue being rebuilt and every node of a
// pass carries values of one and the same sample. The evaluation thread waits only
// kCallbackLockWaitMs for either and skips the pass when it cannot have them: the nodes keep
// the values of the previous pass. The writers walk the reader's flat layout and the
// device's node layout side by side; nothing on this path allocates (the node layout is
// made again only after a build, a rebuild or a clean-up changed what it lists).
#include "device/optical_device.h"

#include "device/node_values.h"

#include "reader/data_reader.h"

#include <algorithm>

using namespace ORSDK2019;

namespace {

// The writers go through a layout kNodeBlock entries at a time: first every value of the
// block from the records, then every node of it. Each pass keeps many records' or nodes'
// cache lines loading at once, where one record-then-node step per entry waits for the two
// lines in turn.
constexpr std::size_t kNodeBlock = 32;

// Writes the values (or zeros) of one marker layout into the nodes at the same positions.
void WriteMarkerLayout(const MarkerLayout& markers, const std::vector<FBAnimationNode*>& nodes, FBEvaluateInfo* info,
                       bool clear)
{
    FBVector3d value;  // a node without a record takes the value before it
    FBVector3d values[kNodeBlock];
    for (std::size_t begin = 0; begin < markers.size(); begin += kNodeBlock) {
        const std::size_t end = std::min(markers.size(), begin + kNodeBlock);
        for (std::size_t i = begin; i < end; ++i) {
            if (!nodes[i]) continue;
            const MarkerInfo* marker = markers[i].record;
            if (!clear && marker) MarkerNodeValue(*marker, value.mValue);
            values[i - begin] = value;
        }
        for (std::size_t i = begin; i < end; ++i)
            if (FBAnimationNode* node = nodes[i]) node->WriteData(values[i - begin], info);
    }
}

// Writes the values (or zeros) of one segment layout into the translation and rotation
// nodes at the same positions.
void WriteSegmentLayout(const SegmentLayout& segments, const std::vector<FBAnimationNode*>& translationNodes,
                        const std::vector<FBAnimationNode*>& rotationNodes, FBEvaluateInfo* info, bool clear)
{
    FBVector3d translation;  // a node without a record takes the values before it
    FBVector3d rotation;
    FBVector3d translations[kNodeBlock];
    FBVector3d rotations[kNodeBlock];
    for (std::size_t begin = 0; begin < segments.size(); begin += kNodeBlock) {
        const std::size_t end = std::min(segments.size(), begin + kNodeBlock);
        for (std::size_t i = begin; i < end; ++i) {
            if (!translationNodes[i] && !rotationNodes[i]) continue;
            const SegmentInfo* segment = segments[i].record;
            if (!clear && segment) SegmentNodeValues(*segment, translation.mValue, rotation.mValue);
            translations[i - begin] = translation;
            rotations[i - begin] = rotation;
        }
        for (std::size_t i = begin; i < end; ++i) {
            if (FBAnimationNode* node = translationNodes[i]) node->WriteData(translations[i - begin], info);
            if (FBAnimationNode* node = rotationNodes[i]) node->WriteData(rotations[i - begin], info);
        }
    }
}

}  // namespace

bool TrelmSimpleDeviceOptical::AnimationNodeNotify(FBAnimationNode*, FBEvaluateInfo* info)
{
    if (!mDataReader) return false;
    os::TimedLock templates(mTemplateMutex, kCallbackLockWaitMs);
    if (!templates.Owns()) return true;
    auto sample = mDataReader->LockData(kCallbackLockWaitMs);
    if (!sample.Owns()) return true;

    WriteMarkerNodes(info, false);
    WriteUnlabeledMarkerNodes(info, false);
    WriteSegmentNodes(info, false);
    return true;
}

template <class Write>
void TrelmSimpleDeviceOptical::WithNodesLocked(Write&& write)
{
    if (!Online || !mModelBound || !mDataReader) return;
    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns()) return;
    auto sample = mDataReader->LockData(TrelmDataReader::kLockWaitMs);
    if (!sample.Owns()) return;
    write();
}

void TrelmSimpleDeviceOptical::WriteMarkerNodes(FBEvaluateInfo* info, bool clear)
{
    WithNodesLocked([&] { WriteMarkerLayout(mDataReader->mMarkerLayout, CurrentNodeLayout().markers, info, clear); });
}

void TrelmSimpleDeviceOptical::WriteUnlabeledMarkerNodes(FBEvaluateInfo* info, bool clear)
{
    WithNodesLocked(
        [&] { WriteMarkerLayout(mDataReader->mUnlabeledLayout, CurrentNodeLayout().unlabeled, info, clear); });
}

void TrelmSimpleDeviceOptical::WriteSegmentNodes(FBEvaluateInfo* info, bool clear)
{
    WithNodesLocked([&] {
        const NodeLayout& layout = CurrentNodeLayout();
        WriteSegmentLayout(mDataReader->mSegmentLayout, layout.segmentTranslations, layout.segmentRotations, info,
                           clear);
    });
}

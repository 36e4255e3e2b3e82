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

using namespace ORSDK2019;

namespace {

// Writes the values (or zeros) of one marker layout into the nodes at the same positions.
void WriteMarkerLayout(const MarkerLayout& markers, const std::vector<FBAnimationNode*>& nodes, FBEvaluateInfo* info,
                       bool clear)
{
    FBVector3d value;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        FBAnimationNode* node = nodes[i];
        if (!node) continue;
        const MarkerInfo* marker = markers[i].record;
        if (!clear && marker) MarkerNodeValue(*marker, value.mValue);
        node->WriteData(value, info);
    }
}

// Writes the values (or zeros) of one segment layout into the translation and rotation
// nodes at the same positions.
void WriteSegmentLayout(const SegmentLayout& segments, const std::vector<FBAnimationNode*>& translations,
                        const std::vector<FBAnimationNode*>& rotations, FBEvaluateInfo* info, bool clear)
{
    FBVector3d translation;
    FBVector3d rotation;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        FBAnimationNode* translationNode = translations[i];
        FBAnimationNode* rotationNode = rotations[i];
        if (!translationNode && !rotationNode) continue;
        const SegmentInfo* segment = segments[i].record;
        if (!clear && segment) SegmentNodeValues(*segment, translation.mValue, rotation.mValue);
        if (translationNode) translationNode->WriteData(translation, info);
        if (rotationNode) rotationNode->WriteData(rotation, info);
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

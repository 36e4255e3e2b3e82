// Live evaluation: at every evaluation of the device the latest sampled values go into the
// output nodes, marker and segment positions in centimetres (the server's millimetres times
// 0.1), segment rotations as XYZ Euler degrees. The same writers put zeros into the nodes
// of a kind that the user switches off.
//
// Locking: a writer holds mTemplateMutex (the node maps cannot change under it) and then
// the reader's data lock, so it never meets a catalogue being rebuilt and every node of a
// pass carries values of one and the same sample. The evaluation thread waits only
// kCallbackLockWaitMs for either and skips the pass when it cannot have them: the nodes keep
// the values of the previous pass. Nothing on this path allocates.
#include "device/optical_device.h"

#include "device/node_cursor.h"
#include "device/node_values.h"

#include "reader/data_reader.h"

using namespace ORSDK2019;

namespace {

// Writes one marker map's values (or zeros) into the translation nodes filed under its keys.
void WriteMarkerMap(const MarkerMap& markers, const TrelmSimpleDeviceOptical::NodeMap& nodes, FBEvaluateInfo* info,
                    bool clear)
{
    FBVector3d value;
    NodeCursor cursor(nodes);
    for (const auto& [key, marker] : markers) {
        FBAnimationNode* node = cursor.Find(key);
        if (!node) continue;
        if (!clear && marker) MarkerNodeValue(*marker, value.mValue);
        node->WriteData(value, info);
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

void TrelmSimpleDeviceOptical::WriteMarkerNodes(FBEvaluateInfo* info, bool clear)
{
    if (!Online || !mModelBound || !mDataReader) return;
    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns()) return;
    auto sample = mDataReader->LockData(TrelmDataReader::kLockWaitMs);
    if (!sample.Owns()) return;
    WriteMarkerMap(mDataReader->mMarkers, mMarkerTranslationNodes, info, clear);
}

void TrelmSimpleDeviceOptical::WriteUnlabeledMarkerNodes(FBEvaluateInfo* info, bool clear)
{
    if (!Online || !mModelBound || !mDataReader) return;
    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns()) return;
    auto sample = mDataReader->LockData(TrelmDataReader::kLockWaitMs);
    if (!sample.Owns()) return;
    WriteMarkerMap(mDataReader->mUnlabeledMarkers, mMarkerTranslationNodes, info, clear);
}

void TrelmSimpleDeviceOptical::WriteSegmentNodes(FBEvaluateInfo* info, bool clear)
{
    if (!Online || !mModelBound || !mDataReader) return;
    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns()) return;
    auto sample = mDataReader->LockData(TrelmDataReader::kLockWaitMs);
    if (!sample.Owns()) return;

    FBVector3d translation;
    FBVector3d rotation;
    NodeCursor translationNodes(mSegmentTranslationNodes);
    NodeCursor rotationNodes(mSegmentRotationNodes);
    for (const auto& [key, segment] : mDataReader->mSegments) {
        FBAnimationNode* translationNode = translationNodes.Find(key);
        FBAnimationNode* rotationNode = rotationNodes.Find(key);
        if (!translationNode && !rotationNode) continue;
        if (!clear && segment) SegmentNodeValues(*segment, translation.mValue, rotation.mValue);
        if (translationNode) translationNode->WriteData(translation, info);
        if (rotationNode) rotationNode->WriteData(rotation, info);
    }
}

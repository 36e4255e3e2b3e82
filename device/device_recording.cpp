// Input, transport and recording: each input notification lets the reader take at most one
// sample, publishes the server's timecode as the reference time "TrelmOpticalTimecode",
// keys the node values that evaluation last wrote while the host records, and acknowledges
// the sample. The transport fixes the time origin of keys and, with timecode, the take's
// span.
//
// Keying every frame (in force from a transport start): a notification takes every frame
// the client queued, in order, each as one sample keyed at its own frame's time with its
// own values (as evaluation would write them), for at most kFrameKeyingBudgetMs; what is
// left waits in the queue for the next notification. Evaluation then shows the newest frame
// taken. The transport stop keys the frames that came before it and that no notification
// reached (a host behind the stream), for at most as long again, and the information names
// the frames the take misses. The take's span runs from the transport origin to the newest
// frame's time.
//
// An entry that the latest sample did not find in the server's frame (its subject removed
// or renamed, the segment or marker gone) is not keyed: its record and node take what the
// client gives for the failed query, which is no pose the server sent, and its curve
// resumes only when the server streams it again.
//
// Locking: the input notification holds mTemplateMutex (waiting only kCallbackLockWaitMs)
// from before the sample until its keys are added, so a build never files nodes under the
// keying walk, and a keying pass never interleaves with an evaluation pass: all keys of one
// sample are values of one evaluation. When the lock cannot be had, no sample is taken; it
// stays due and the next notification takes it, so no key is lost. The keying walk reads
// the device's node layout (the catalogue's key order) under the reader's data lock, which
// it waits for as long as any wait for it (TrelmDataReader::kLockWaitMs): by then the sample
// is taken, so a keying pass given up would leave it out of the take. Only short holders
// (the transport, the setters, a clean-up) can have it then, as this notification holds
// mTemplateMutex. The node values themselves are read with the host's atomic ReadData.
#include "device/optical_device.h"

#include "device/node_values.h"

#include "reader/data_reader.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace ORSDK2019;

namespace {

constexpr auto kKeyInterpolation = kFBInterpolationCubic;
constexpr auto kKeyTangentMode = kFBTangentModeAuto;

// The keying walks go through the node layout kKeyBlock nodes at a time: first the value
// and the record target of every node of the block, then a key into each target. Each pass
// keeps many nodes' or curves' cache lines loading at once, where one node-then-curve step
// per node waits for the node, its curve and the curve's end in turn.
constexpr std::size_t kKeyBlock = 32;

// The keys of one block, waiting to be added: a value and the node that takes it (the
// node's record target, or the node itself).
struct KeyBlock {
    double values[kKeyBlock][3];
    FBAnimationNode* targets[kKeyBlock];
    std::size_t size = 0;

    void Take(FBAnimationNode* node, const double* value)
    {
        for (int i = 0; i < 3; ++i) values[size][i] = value[i];
        TakeTarget(node);
    }
    void TakeFromNode(FBAnimationNode* node)
    {
        node->ReadData(values[size]);
        TakeTarget(node);
    }
    void Add(FBTime time)
    {
        for (std::size_t i = 0; i < size; ++i) targets[i]->KeyAdd(time, values[i], kKeyInterpolation, kKeyTangentMode);
        size = 0;
    }

private:
    void TakeTarget(FBAnimationNode* node)
    {
        FBAnimationNode* target = node->GetAnimationToRecord();
        targets[size++] = target ? target : node;
    }
};

// Calls key() with the templates and the catalogue locked while the host records and plays,
// or while the transport stop keys the frames left (the player no longer plays then); a lock
// not had within its wait skips this keying pass.
template <class Key>
void WhileRecording(TrelmSimpleDeviceOptical& device, Key key)
{
    if (!device.RecordMode || !device.mDataReader) return;
    os::TimedLock templates(device.mTemplateMutex, TrelmSimpleDeviceOptical::kCallbackLockWaitMs);
    if (!templates.Owns()) return;
    const bool playerRecords = device.mPlayerControl.IsRecording && device.mPlayerControl.IsPlaying;
    if (!playerRecords && !device.mKeyingFramesLeftAtStop) return;
    auto catalogue = device.mDataReader->LockData(TrelmDataReader::kLockWaitMs);
    if (!catalogue.Owns()) return;
    key();
}

}  // namespace

void TrelmSimpleDeviceOptical::DeviceIONotify(kDeviceIOs action, FBDeviceNotifyInfo& info)
{
    FBTime time = info.GetLocalTime();
    if (action != kIOPlayModeRead && action != kIOStopModeRead) return;
    if (!Online || !mDataReader) return;

    os::TimedLock templates(mTemplateMutex, kCallbackLockWaitMs);
    if (!templates.Owns()) return;

    // A stream that stopped is told here, on the thread that sees the samples stop, within
    // about a second of the loss (the client's own silence limit, or the reader's).
    if (mStreamStarted && mDataReader->IsStreamLost()) {
        TellStreamLost();
        return;
    }

    // After a Start, the first sample only brings the nodes up to date: keyed from the
    // nodes, it would carry the values of before the Start at a time after it.
    if (mStreamRestarted.exchange(false)) {
        mDataReader->RestartSamplingClock();
        mKeyNextSample = false;
    }

    const std::int64_t began = os::MonotonicMs();
    while (Online) {
        if (!mDataReader || !mDataReader->FetchSample(time)) break;
        const bool queuedFrame = mDataReader->LastSampleWasQueuedFrame();
        // A queued frame is keyed from the records it wrote, so it needs no evaluation first.
        const bool keyThisSample = queuedFrame || mKeyNextSample;
        mKeyNextSample = true;
        const int referenceIndex = mReferenceTimeIndex;
        FBTime timecode;
        // Read under the data lock: Start may be choosing a new timecode rate meanwhile.
        if (mUseTimecode && referenceIndex != -1 && mDataReader->GetTimecodeTime(timecode, kCallbackLockWaitMs))
            mReferenceTime.SetTime(referenceIndex, timecode, mSystem.SystemTime);
        if (keyThisSample) KeySample(time, queuedFrame);
        AckOneSampleReceived();
        if (!queuedFrame) TellStreamLate();
        if (queuedFrame && os::MonotonicMs() - began >= kFrameKeyingBudgetMs) break;
    }
}

void TrelmSimpleDeviceOptical::KeySample(FBTime recordTime, bool fromRecords)
{
    if (mDataReader->IsMarkerDataEnabled()) RecordMarkerKeys(recordTime, fromRecords);
    if (mDataReader->IsSegmentDataEnabled()) RecordSegmentKeys(recordTime, fromRecords);
}

void TrelmSimpleDeviceOptical::TellStreamLost()
{
    if (mStreamLost.exchange(true)) return;
    // Offline: the device no longer delivers data, and its nodes keep the last sample.
    Online = false;
    Status = kStreamLostStatus;
    Information = kStreamLostInformation;
}

void TrelmSimpleDeviceOptical::TellStreamLate()
{
    const std::int64_t lateMs = mDataReader->StreamLateMs();
    if (lateMs <= kLateStreamMs) {
        mStreamLateSinceMs = 0;
        return;
    }
    // A host that did not run a while (stopped, in a debugger) meets the old frames waiting
    // for it first and catches up within a sample or two: only a lateness that lasts is the
    // link's.
    const std::int64_t now = std::max<std::int64_t>(os::MonotonicMs(), 1);
    std::int64_t since = 0;
    if (mStreamLateSinceMs.compare_exchange_strong(since, now)) return;
    if (now - since < kLateStreamLastsMs || mStreamLateTold.exchange(true)) return;
    const std::string text = std::string(kLateStreamInformation) + "its newest frame was " + std::to_string(lateMs) +
                             " ms old when sampled, and live values and keys lag the stage by as much (the link to "
                             "the server carries less than the stream)";
    Information = text.c_str();
}

void TrelmSimpleDeviceOptical::RecordMarkerKeys(FBTime recordTime, bool fromRecords)
{
    WhileRecording(*this, [&] {
        const std::vector<FBAnimationNode*>& nodes = CurrentNodeLayout().markers;
        const MarkerLayout& markers = mDataReader->mMarkerLayout;
        const std::vector<std::uint8_t>& inFrame = mDataReader->mMarkerInFrame;
        KeyBlock block;
        double value[3];
        for (std::size_t begin = 0; begin < nodes.size(); begin += kKeyBlock) {
            const std::size_t end = std::min(nodes.size(), begin + kKeyBlock);
            for (std::size_t i = begin; i < end; ++i) {
                FBAnimationNode* node = nodes[i];
                if (!node || i >= inFrame.size() || !inFrame[i]) continue;
                if (!fromRecords) {
                    block.TakeFromNode(node);
                } else if (markers[i].record) {
                    MarkerNodeValue(*markers[i].record, value);
                    block.Take(node, value);
                }
            }
            block.Add(recordTime);
        }
    });
}

void TrelmSimpleDeviceOptical::RecordSegmentKeys(FBTime recordTime, bool fromRecords)
{
    WhileRecording(*this, [&] {
        const NodeLayout& layout = CurrentNodeLayout();
        const std::size_t count = layout.segmentTranslations.size();
        const std::vector<std::uint8_t>& inFrame = mDataReader->mSegmentInFrame;
        KeyBlock block;
        double translation[3];
        double rotation[3];
        // Two keys per segment: a block of kKeyBlock keys holds kKeyBlock / 2 segments.
        for (std::size_t begin = 0; begin < count; begin += kKeyBlock / 2) {
            const std::size_t end = std::min(count, begin + kKeyBlock / 2);
            for (std::size_t i = begin; i < end; ++i) {
                FBAnimationNode* translationNode = layout.segmentTranslations[i];
                FBAnimationNode* rotationNode = layout.segmentRotations[i];
                if (!translationNode || !rotationNode || i >= inFrame.size() || !inFrame[i]) continue;
                if (!fromRecords) {
                    block.TakeFromNode(translationNode);
                    block.TakeFromNode(rotationNode);
                } else if (const SegmentInfo* segment = mDataReader->mSegmentLayout[i].record) {
                    SegmentNodeValues(*segment, translation, rotation);
                    block.Take(translationNode, translation);
                    block.Take(rotationNode, rotation);
                }
            }
            block.Add(recordTime);
        }
    });
}

bool TrelmSimpleDeviceOptical::DeviceTransportNotify(kTransportMode mode, FBTime time, FBTime)
{
    if (mode == kFBTransportPlay) {
        if (!mDataReader) return true;
        mDataReader->MarkTransportStart(time);
        if (RecordMode && mPlayerControl.IsRecording) {
            mRecordStartTime = time;
            mRecording = true;
            if (mUseTimecode) mDataReader->GetTimecodeTime(mRecordStartTime);
            mRecordStopTime = mRecordStartTime;
        }
    } else if (mode == kFBTransportStop) {
        if (mDataReader && mRecording && mDataReader->IsKeyingEveryFrame()) {
            const std::uint32_t left = KeyFramesLeftAtStop();
            // The newest frame keyed closes the take; none keyed leaves the start instant.
            FBTime newest;
            if (mDataReader->GetLastQueuedRecordTime(newest) && newest > mRecordStartTime) mRecordStopTime = newest;
            mRecording = false;
            TellFramesMissingFromTake(left);
        } else if (mDataReader && mUseTimecode && mRecording) {
            mDataReader->GetTimecodeTime(mRecordStopTime);
            mRecording = false;
        }
    }
    return true;
}

std::uint32_t TrelmSimpleDeviceOptical::KeyFramesLeftAtStop()
{
    TrelmDataReader::TakeFrameLosses losses;
    if (!mDataReader->GetTakeFrameLosses(losses) || losses.waiting == 0) return losses.waiting;
    // An input notification may be keying the last frames before the stop, for up to its
    // budget; what it leaves is keyed here. The wait and the keying each stay within the
    // budget, so the stop stays within the host's bound on a callback.
    os::TimedLock templates(mTemplateMutex, static_cast<std::uint32_t>(kFrameKeyingBudgetMs));
    if (!templates.Owns()) return losses.waiting;
    // Counted again under the lock: a notification that held it took some. Frames that come
    // after this count came after the stop and are not the take's.
    if (!mDataReader->GetTakeFrameLosses(losses)) return losses.waiting;
    std::uint32_t left = losses.waiting;
    mKeyingFramesLeftAtStop = true;
    const std::int64_t began = os::MonotonicMs();
    while (left > 0 && os::MonotonicMs() - began < kFrameKeyingBudgetMs) {
        FBTime time;
        if (!mDataReader->FetchSample(time) || !mDataReader->LastSampleWasQueuedFrame()) break;
        --left;
        KeySample(time, true);
        AckOneSampleReceived();
    }
    mKeyingFramesLeftAtStop = false;
    // A sample not taken may have let the frames go on purpose (live streaming paused): those
    // are not the take's to miss.
    if (left > 0 && mDataReader->GetTakeFrameLosses(losses)) left = std::min(left, losses.waiting);
    return left;
}

void TrelmSimpleDeviceOptical::TellFramesMissingFromTake(std::uint32_t left)
{
    // Counts not had (a lock not had in time) still tell the frames left.
    TrelmDataReader::TakeFrameLosses losses;
    if (!mDataReader->GetTakeFrameLosses(losses)) losses = {};
    // Dropped frames are skipped ones once a later frame is keyed; the last ones may not be.
    const std::uint64_t missing = std::max(losses.skipped, losses.dropped) + left;
    if (missing == 0) return;
    const std::uint64_t neverCame = losses.skipped > losses.dropped ? losses.skipped - losses.dropped : 0;
    const bool oneCause = (losses.dropped > 0) + (neverCame > 0) + (left > 0) == 1;
    std::vector<std::string> causes;
    if (losses.dropped > 0)
        causes.push_back("the host fell more than " + std::to_string(losses.capacity) +
                         " frames behind the stream and the oldest " +
                         (oneCause ? std::string() : std::to_string(losses.dropped) + " ") + "were dropped");
    if (neverCame > 0) causes.push_back(std::to_string(neverCame) + " never reached the host");
    if (left > 0)
        causes.push_back("the host was still " + std::to_string(left) +
                         " frames behind the stream when the take stopped");
    std::string text = "The take misses " + std::to_string(missing) + " frames: ";
    for (std::size_t i = 0; i < causes.size(); ++i)
        text += (i == 0 ? "" : i + 1 == causes.size() ? ", and " : ", ") + causes[i];
    Information = text.c_str();
}

void TrelmSimpleDeviceOptical::RecordingInitAnimation(FBAnimationNode* node)
{
    if (FBTake* take = mSystem.CurrentTake; take && take->GetCurrentLayer() != 0) take->SetCurrentLayer(0);
    FBDevice::RecordingInitAnimation(node);
}

void TrelmSimpleDeviceOptical::RecordingDoneAnimation(FBAnimationNode* node)
{
    if (mDataReader && (mUseTimecode || mDataReader->IsKeyingEveryFrame())) {
        if (FBTake* take = mSystem.CurrentTake) take->LocalTimeSpan = FBTimeSpan(mRecordStartTime, mRecordStopTime);
    }
    FBDevice::RecordingDoneAnimation(node);
}

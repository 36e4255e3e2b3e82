// TrelmDataReader: the sampling clock, the per-frame values and the timecode.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

#include "reader/data_reader.h"
#include "reader/prefetch.h"

using ORSDK2019::FBTime;
using ORSDK2019::FBTimeCode;
namespace lumbrel = TrelmLumbrelSDK::CPP;

namespace {

// Asks for the values a store is about to write: those of a record, and those of the record
// kPrefetchAhead entries after `index` in a layout (none past its end or for a null record).
void PrefetchValues(const SegmentInfo& segment)
{
    PrefetchForWrite(segment.mTranslation);
    PrefetchForWrite(segment.mRotation + 2);
}
void PrefetchValues(const MarkerInfo& marker) { PrefetchForWrite(marker.mTranslation + 2); }

// A record's few values copied one by one: std::copy_n of a handful of doubles became a
// library call per record here.
template <std::size_t N>
void CopyValues(const double* from, double* to)
{
    [&]<std::size_t... I>(std::index_sequence<I...>) { ((to[I] = from[I]), ...); }
    (std::make_index_sequence<N>{});
}

template <class Layout>
void PrefetchValuesAhead(const Layout& layout, std::size_t index)
{
    if (index + kPrefetchAhead < layout.size())
        if (const auto* ahead = layout[index + kPrefetchAhead].record) PrefetchValues(*ahead);
}

}  // namespace

bool TrelmDataReader::FetchSample(FBTime& recordTime)
{
    mLastSampleQueued = false;
    if (mKeyingEveryFrame) {
        // Every queued frame is a sample of its own; the clock only stamps it.
        mPollTime = mSystem.SystemTime;
        bool noFrame = false;
        mLastSampleQueued = Sample(mPollTime, &recordTime, &noFrame, true);
        return mLastSampleQueued;
    }
    const ORSDK2019::kLongLong sincePrevious = (mPollTime - mLastPollTime).GetMilliSeconds();
    const ORSDK2019::kLongLong periodMs = 1000 / mSampleRate;  // whole milliseconds: 11 for 90
    if (std::llabs(sincePrevious) <= periodMs) {
        mPollTime = mSystem.SystemTime;
        return false;
    }
    bool noFrame = false;
    if (!Sample(mPollTime, &recordTime, &noFrame)) {
        // A frame that comes late is stamped when it is taken, not when the last one was:
        // re-read the time as if no sample had been due. (A pause keeps its stamp.)
        if (noFrame) mPollTime = mSystem.SystemTime;
        return false;
    }
    mLastPollTime = mPollTime;
    mPollTime.SetMilliSeconds(mPollTime.GetMilliSeconds() + periodMs);
    return true;
}

void TrelmDataReader::RestartSamplingClock()
{
    // Stamped now and due at once: the previous stamp lies just over one period back.
    mPollTime = mSystem.SystemTime;
    mLastPollTime.SetMilliSeconds(mPollTime.GetMilliSeconds() - 1000 / mSampleRate - 1);
}

bool TrelmDataReader::SampleFrame(FBTime sampleTime)
{
    bool noFrame = false;
    return Sample(sampleTime, nullptr, &noFrame);
}

bool TrelmDataReader::Sample(FBTime sampleTime, FBTime* recordTime, bool* noFrame, bool queuedFrame)
{
    os::TimedLock frameLock(mFrameMutex, kLockWaitMs);
    if (!frameLock.Owns()) return false;
    bool paused = false;
    {
        os::TimedLock pauseLock(mLivePausedMutex, kLockWaitMs);
        if (!pauseLock.Owns()) return false;
        paused = mLivePaused;
    }
    if (paused) {
        // A pause takes no frames: those that arrive meanwhile are let go, not keyed later.
        if (queuedFrame && mClient) {
            mCurrentFrameUnkeyed = false;
            const auto waiting = mClient->GetFrameQueueCount().QueuedFrames;
            for (auto left = waiting; left > 0; --left) mClient->GetFrame();
            if (waiting > 0) NoteFramesLetGo();
        }
        return false;
    }
    if (!IsStreamConfigured()) return false;
    if (queuedFrame && mCurrentFrameUnkeyed) {
        mCurrentFrameUnkeyed = false;  // the frame a rebuild took from the queue comes first
    } else {
        // Never wait for a frame here: the input notification goes on once the queue is empty.
        if (queuedFrame && mClient->GetFrameQueueCount().QueuedFrames == 0) return false;
        // GetFrame may wait for a frame newer than the current one; the catalogue stays free
        // for evaluation meanwhile. Without one there is no sample: reading the frame held
        // already would key its pose again at a time the server sent nothing (a server that
        // fell silent would be recorded as a performer frozen in place). The sample stays due.
        const auto frame = mClient->GetFrame().Result;
        NoteFrameResult(frame);
        if (frame != lumbrel::Result::Success) {
            *noFrame = true;
            return false;
        }
        // A queued frame may have waited for the host, not on the way: only the newest tells.
        if (!queuedFrame) NoteStreamLateness();
    }
    os::TimedLock dataLock(mDataMutex, kLockWaitMs);
    if (!dataLock.Owns()) return false;
    mLastFrameTime = sampleTime;
    if (mUseTimecode) UpdateTimecode();
    WriteSampleValues();
    // Under the same lock as the times a transport mark on another thread writes.
    if (queuedFrame) {
        const FBTime frameTime = QueuedFrameRecordTime();
        if (recordTime) *recordTime = frameTime;
    } else if (recordTime) {
        *recordTime = (mLastFrameTime - mStartFrameTime) + mTransportOrigin;
    }
    return true;
}

void TrelmDataReader::NoteFramesLetGo()
{
    // Let go on purpose: the take does not miss them, so the next frame taken follows the
    // last of them.
    os::TimedLock lock(mDataMutex, kLockWaitMs);
    if (!lock.Owns() || !mPreviousQueuedFrameKnown) return;
    const auto current = mClient->GetFrameNumber();
    if (current.Result == lumbrel::Result::Success) mPreviousQueuedFrameNumber = current.FrameNumber;
}

FBTime TrelmDataReader::QueuedFrameRecordTime()
{
    const std::uint64_t frameNumber = mClient->GetFrameNumber().FrameNumber;
    if (!mStartFrameKnown) {
        // No frame was current at the transport start: the first one taken opens the take.
        mStartFrameNumber = frameNumber;
        mStartFrameKnown = true;
    }
    // A number further on than the next is frames the take misses; one that goes back (a
    // server counting again) only starts the count afresh.
    if (mPreviousQueuedFrameKnown && frameNumber > mPreviousQueuedFrameNumber + 1)
        mFramesSkippedInTake += frameNumber - mPreviousQueuedFrameNumber - 1;
    const std::int64_t nowMs = os::MonotonicMs();
    const double rate = mClient->GetFrameRate().FrameRateHz;
    const bool newConnection = mConnectedSinceQueuedFrame.exchange(false);
    if (mPreviousQueuedFrameKnown && mQueuedFrameTaken && rate > 0) {
        // Frames of one connection lie their numbers' distance apart. Across a reset that
        // reached the server again, a number that does not say how long the stream was away
        // (a server that began counting again, restarted; or one that stopped counting while
        // it stood still) would lay the frames over the keys already made, before the take's
        // start or where the outage was: they take up the take after the last one keyed, as
        // much later as the host's clock says.
        const double sinceSeconds = static_cast<double>(nowMs - mLastQueuedTakenMs) / 1000.0;
        const double numbersSeconds =
            static_cast<double>(static_cast<std::int64_t>(frameNumber - mPreviousQueuedFrameNumber)) / rate;
        const bool countedAgain = frameNumber <= mPreviousQueuedFrameNumber;
        if (countedAgain || (newConnection && std::abs(numbersSeconds - sinceSeconds) > kRenumberedAfterSeconds)) {
            mStartFrameNumber = frameNumber;
            mStartFrameRecordTime = mLastQueuedRecordTime +
                                    FBTime(std::llround(std::max(1.0 / rate, sinceSeconds) * FBTime::kTicksPerSecond));
        }
    }
    mPreviousQueuedFrameNumber = frameNumber;
    mPreviousQueuedFrameKnown = true;
    mLastQueuedTakenMs = nowMs;
    FBTime time = mTransportOrigin;
    bool fromTimecode = false;
    if (mUseTimecode) {
        const auto timecode = mClient->GetTimecode();
        if (timecode.Result == lumbrel::Result::Success && timecode.SubFramesPerFrame > 0) {
            const ORSDK2019::kLongLong frameTicks = mTimecode.GetFrameTicks();
            const ORSDK2019::kLongLong subFrame = std::min(timecode.SubFrame, timecode.SubFramesPerFrame - 1);
            time = mTimecode.GetTime() + FBTime(frameTicks * subFrame / timecode.SubFramesPerFrame);
            fromTimecode = true;
        }
    }
    if (!fromTimecode) {
        if (rate > 0) {
            // Signed: a first frame older than the start frame (a server that began counting
            // again before any frame of the take was keyed) lands before the origin instead
            // of wrapping round.
            const auto distance = static_cast<long double>(static_cast<std::int64_t>(frameNumber - mStartFrameNumber));
            time = mStartFrameRecordTime + FBTime(std::llround(distance * FBTime::kTicksPerSecond / rate));
        }
    }
    mLastQueuedRecordTime = time;
    mQueuedFrameTaken = true;
    return time;
}

void TrelmDataReader::WriteSampleValues()
{
    // Records refiled without a new layout (only a caller that skipped LayOutCatalogue does
    // that) are laid out once here rather than walked stale.
    if (!IsLaidOut()) LayOutCatalogue();
    const auto nameAt = [this](std::size_t index) { return mSampleNames.data() + mSampleNameAt[index]; };

    // Each kind in blocks: first every query of the block into mSampleBlock, then the block
    // into its records.
    if (mClient->IsSegmentDataEnabled().Enabled) {
        for (std::size_t first = 0; first < mSegmentLayout.size(); first += kSampleBlock) {
            const std::size_t count = std::min(kSampleBlock, mSegmentLayout.size() - first);
            for (std::size_t i = 0; i < count; ++i) {
                const lumbrel::String subject(nameAt(2 * (first + i)));
                const lumbrel::String name(nameAt(2 * (first + i) + 1));
                double* values = mSampleBlock + 7 * i;
                const auto translation = mClient->GetSegmentLocalTranslation(subject, name);
                CopyValues<3>(translation.Translation, values);
                const auto q = mClient->GetSegmentLocalRotationQuaternion(subject, name);
                CopyValues<4>(q.Rotation, values + 3);
                mSampleFound[i] = translation.Result == lumbrel::Result::Success &&
                                  q.Result == lumbrel::Result::Success;
            }
            for (std::size_t i = 0; i < count; ++i) {
                PrefetchValuesAhead(mSegmentLayout, first + i);
                mSegmentInFrame[first + i] = mSampleFound[i];
                SegmentInfo* segment = mSegmentLayout[first + i].record;
                if (!segment) continue;
                const double* values = mSampleBlock + 7 * i;
                CopyValues<3>(values, segment->mTranslation);
                const ORSDK2019::FBVector4d quaternion(values[3], values[4], values[5], values[6]);
                ORSDK2019::FBVector3d rotation;
                ORSDK2019::FBQuaternionToRotation(rotation, quaternion, ORSDK2019::kFBXYZ);
                CopyValues<3>(rotation.mValue, segment->mRotation);
            }
        }
    }
    if (mClient->IsMarkerDataEnabled().Enabled) {
        const std::size_t names = 2 * mSegmentLayout.size();
        for (std::size_t first = 0; first < mMarkerLayout.size(); first += kSampleBlock) {
            const std::size_t count = std::min(kSampleBlock, mMarkerLayout.size() - first);
            for (std::size_t i = 0; i < count; ++i) {
                const auto position = mClient->GetMarkerGlobalTranslation(nameAt(names + 2 * (first + i)),
                                                                          nameAt(names + 2 * (first + i) + 1));
                CopyValues<3>(position.Translation, mSampleBlock + 3 * i);
                mSampleFound[i] = position.Result == lumbrel::Result::Success;
            }
            for (std::size_t i = 0; i < count; ++i) {
                PrefetchValuesAhead(mMarkerLayout, first + i);
                mMarkerInFrame[first + i] = mSampleFound[i];
                if (MarkerInfo* marker = mMarkerLayout[first + i].record)
                    CopyValues<3>(mSampleBlock + 3 * i, marker->mTranslation);
            }
        }
    }
    if (mClient->IsUnlabeledMarkerDataEnabled().Enabled) {
        // The slot at key position k takes the stream's unlabeled marker k (so slot "10"
        // takes marker 2 once there are more than ten slots).
        for (std::size_t first = 0; first < mUnlabeledLayout.size(); first += kSampleBlock) {
            const std::size_t count = std::min(kSampleBlock, mUnlabeledLayout.size() - first);
            for (std::size_t i = 0; i < count; ++i) {
                const auto position =
                    mClient->GetUnlabeledMarkerGlobalTranslation(static_cast<std::uint32_t>(first + i));
                CopyValues<3>(position.Translation, mSampleBlock + 3 * i);
            }
            for (std::size_t i = 0; i < count; ++i) {
                PrefetchValuesAhead(mUnlabeledLayout, first + i);
                if (MarkerInfo* slot = mUnlabeledLayout[first + i].record)
                    CopyValues<3>(mSampleBlock + 3 * i, slot->mTranslation);
            }
        }
    }
}

bool TrelmDataReader::UpdateTimecode()
{
    if (!mClient) return false;
    os::TimedLock frameLock(mFrameMutex, kLockWaitMs);
    if (!frameLock.Owns()) return false;
    os::TimedLock lock(mDataMutex, kLockWaitMs);
    if (!lock.Owns()) return false;
    const auto timecode = mClient->GetTimecode();
    const int hours = static_cast<int>(timecode.Hours);
    const int minutes = static_cast<int>(timecode.Minutes);
    const int seconds = static_cast<int>(timecode.Seconds);
    const float frames = static_cast<float>(timecode.Frames);
    mTimecode.SetTimeCode(hours, minutes, seconds, frames);
    // Time-of-day timecode starts again at midnight: a code more than half a day before the
    // previous one is the next day's, and counts on past 24 hours, so that a take across
    // midnight keeps its keys and its span in order instead of jumping back a day.
    const FBTime timeOfDay = mTimecode.GetTime();
    if (timeOfDay + kHalfDay < mPreviousTimecodeOfDay) ++mTimecodeDays;
    mPreviousTimecodeOfDay = timeOfDay;
    if (mTimecodeDays > 0) mTimecode.SetTimeCode(hours + 24 * mTimecodeDays, minutes, seconds, frames);
    return true;
}

bool TrelmDataReader::MarkTransportStart(FBTime transportStart)
{
    // Keying every frame now or from now on: the frame lock keeps the client's current
    // frame (the start frame) still while the queue is switched.
    const bool everyFrame = mKeyEveryFrame;
    const bool switchesQueue = everyFrame || mKeyingEveryFrame;
    std::optional<os::TimedLock> frameLock;
    if (switchesQueue) {
        frameLock.emplace(mFrameMutex, kLockWaitMs);
        if (!frameLock->Owns()) return false;
    }
    os::TimedLock lock(mDataMutex, kLockWaitMs);
    if (!lock.Owns()) return false;
    mStartFrameTime = mLastFrameTime;
    // The days the timecode passed midnight count from the transport start: a take begun
    // after midnight lies at its own time of day.
    if (mTimecodeDays > 0) {
        mTimecode.SetTimeCode(mTimecode.GetHours() - 24 * mTimecodeDays, mTimecode.GetMinutes(), mTimecode.GetSeconds(),
                              mTimecode.GetFrame());
        mTimecodeDays = 0;
    }
    mTransportOrigin = mUseTimecode ? mTimecode.GetTime() : transportStart;
    mStartFrameRecordTime = mTransportOrigin;

    mKeyingEveryFrame = everyFrame;
    mQueuedFrameTaken = false;
    mStartFrameKnown = false;
    if (switchesQueue) mCurrentFrameUnkeyed = false;  // the current frame is the start frame
    if (switchesQueue && mClient) {
        if (everyFrame) {
            mClient->EnableFrameQueue();
            mDroppedBeforeTake = mClient->GetFrameQueueCount().DroppedFrames;
            const auto current = mClient->GetFrameNumber();
            mStartFrameKnown = current.Result == lumbrel::Result::Success;
            mStartFrameNumber = current.FrameNumber;
        } else {
            mClient->DisableFrameQueue();
        }
    }
    // The count starts at the take's first frame: until the queue was switched on, a newer
    // frame replaced the one before it, so the first may lie more than one past the start
    // frame without the take missing anything it was given.
    mPreviousQueuedFrameKnown = false;
    mFramesSkippedInTake = 0;
    return true;
}

bool TrelmDataReader::GetLastQueuedRecordTime(FBTime& time, std::uint32_t timeoutMs)
{
    os::TimedLock lock(mDataMutex, timeoutMs);
    if (!lock.Owns() || !mQueuedFrameTaken) return false;
    time = mLastQueuedRecordTime;
    return true;
}

bool TrelmDataReader::GetTakeFrameLosses(TakeFrameLosses& losses)
{
    os::TimedLock frameLock(mFrameMutex, kLockWaitMs);
    if (!frameLock.Owns()) return false;
    os::TimedLock lock(mDataMutex, kLockWaitMs);
    if (!lock.Owns() || !mClient || !mKeyingEveryFrame) return false;
    const auto queue = mClient->GetFrameQueueCount();
    if (queue.Result != lumbrel::Result::Success) return false;
    losses.skipped = mFramesSkippedInTake;
    losses.dropped = queue.DroppedFrames - std::min(queue.DroppedFrames, mDroppedBeforeTake);
    losses.capacity = queue.Capacity;
    losses.waiting = queue.QueuedFrames + (mCurrentFrameUnkeyed ? 1 : 0);
    return true;
}

bool TrelmDataReader::SelectTimecodeRate()
{
    if (!mClient) return false;
    os::TimedLock frameLock(mFrameMutex, kLockWaitMs);
    if (!frameLock.Owns()) return false;
    os::TimedLock lock(mDataMutex, kLockWaitMs);
    if (!lock.Owns()) return false;
    FBTimeCode::Rate rate = FBTimeCode::FRAMES_30;
    const bool known = TimecodeRateOfStandard(mClient->GetTimecode().Standard, rate);
    mTimecode = FBTimeCode(rate);
    return known;
}

bool TrelmDataReader::TimecodeRateOfStandard(std::int32_t standardCode, FBTimeCode::Rate& rate)
{
    using namespace lumbrel::TimecodeStandard;
    rate = FBTimeCode::FRAMES_30;
    switch (standardCode) {
    case PAL: rate = FBTimeCode::PAL_25; return true;
    case NTSC: rate = FBTimeCode::NTSC_FULL; return true;
    case NTSCDrop: rate = FBTimeCode::NTSC_DROP; return true;
    case Film: rate = FBTimeCode::FILM_24; return true;
    case NTSCFilm: rate = FBTimeCode::FILM_23976; return true;
    case ATSC: rate = FBTimeCode::FRAMES_30; return true;
    default: return false;  // 0: the stream carries no timecode
    }
}

bool TrelmDataReader::GetTimecodeTime(FBTime& time, std::uint32_t timeoutMs)
{
    os::TimedLock lock(mDataMutex, timeoutMs);
    if (!lock.Owns()) return false;
    time = mTimecode.GetTime();
    return true;
}

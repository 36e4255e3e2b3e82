// TrelmDataReader: the sampling clock, the per-frame values and the timecode.
#include <algorithm>
#include <cstdlib>

#include "reader/data_reader.h"

using ORSDK2019::FBTime;
using ORSDK2019::FBTimeCode;
namespace lumbrel = TrelmLumbrelSDK::CPP;

bool TrelmDataReader::FetchSample(FBTime& recordTime)
{
    const ORSDK2019::kLongLong sincePrevious = (mPollTime - mLastPollTime).GetMilliSeconds();
    const ORSDK2019::kLongLong periodMs = 1000 / mSampleRate;  // whole milliseconds: 11 for 90
    if (std::llabs(sincePrevious) <= periodMs) {
        mPollTime = mSystem.SystemTime;
        return false;
    }
    if (!Sample(mPollTime, &recordTime)) return false;
    mLastPollTime = mPollTime;
    mPollTime.SetMilliSeconds(mPollTime.GetMilliSeconds() + periodMs);
    return true;
}

bool TrelmDataReader::SampleFrame(FBTime sampleTime)
{
    return Sample(sampleTime, nullptr);
}

bool TrelmDataReader::Sample(FBTime sampleTime, FBTime* recordTime)
{
    os::TimedLock frameLock(mFrameMutex, kLockWaitMs);
    if (!frameLock.Owns()) return false;
    bool paused = false;
    {
        os::TimedLock pauseLock(mLivePausedMutex, kLockWaitMs);
        if (!pauseLock.Owns()) return false;
        paused = mLivePaused;
    }
    if (paused) return false;
    if (!IsStreamConfigured()) return false;

    // GetFrame may wait for a frame newer than the current one; the catalogue stays free
    // for evaluation meanwhile. Whatever frame the client then holds is read.
    mClient->GetFrame();
    os::TimedLock dataLock(mDataMutex, kLockWaitMs);
    if (!dataLock.Owns()) return false;
    mLastFrameTime = sampleTime;
    if (mUseTimecode) UpdateTimecode();
    WriteSampleValues();
    // Under the same lock as the times a transport mark on another thread writes.
    if (recordTime) *recordTime = (mLastFrameTime - mStartFrameTime) + mTransportOrigin;
    return true;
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
                std::copy_n(translation.Translation, 3, values);
                const auto q = mClient->GetSegmentLocalRotationQuaternion(subject, name);
                std::copy_n(q.Rotation, 4, values + 3);
            }
            for (std::size_t i = 0; i < count; ++i) {
                SegmentInfo* segment = mSegmentLayout[first + i].record;
                if (!segment) continue;
                const double* values = mSampleBlock + 7 * i;
                std::copy_n(values, 3, segment->mTranslation);
                const ORSDK2019::FBVector4d quaternion(values[3], values[4], values[5], values[6]);
                ORSDK2019::FBVector3d rotation;
                ORSDK2019::FBQuaternionToRotation(rotation, quaternion, ORSDK2019::kFBXYZ);
                std::copy_n(rotation.mValue, 3, segment->mRotation);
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
                std::copy_n(position.Translation, 3, mSampleBlock + 3 * i);
            }
            for (std::size_t i = 0; i < count; ++i)
                if (MarkerInfo* marker = mMarkerLayout[first + i].record)
                    std::copy_n(mSampleBlock + 3 * i, 3, marker->mTranslation);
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
                std::copy_n(position.Translation, 3, mSampleBlock + 3 * i);
            }
            for (std::size_t i = 0; i < count; ++i)
                if (MarkerInfo* slot = mUnlabeledLayout[first + i].record)
                    std::copy_n(mSampleBlock + 3 * i, 3, slot->mTranslation);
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
    mTimecode.SetTimeCode(static_cast<int>(timecode.Hours), static_cast<int>(timecode.Minutes),
                          static_cast<int>(timecode.Seconds), static_cast<float>(timecode.Frames));
    return true;
}

bool TrelmDataReader::MarkTransportStart(FBTime transportStart)
{
    os::TimedLock lock(mDataMutex, kLockWaitMs);
    if (!lock.Owns()) return false;
    mStartFrameTime = mLastFrameTime;
    mTransportOrigin = mUseTimecode ? mTimecode.GetTime() : transportStart;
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

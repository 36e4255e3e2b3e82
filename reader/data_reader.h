// TrelmDataReader: the plug-in's only gateway to the motion-capture server. It owns the
// stream client, connects and configures the stream, keeps the catalogue of subjects,
// segments and markers (reader/scene_records.h) and samples frames and timecode into it on
// its own 11 ms clock.
//
//   TrelmDataReader reader;
//   reader.SetHostAddress("127.0.0.1");
//   reader.SetHostPort("801");
//   if (reader.Connect(5) && reader.IsStreamConfigured() && reader.PullFrame()) {
//       reader.RefreshSceneDescription(false);          // catalogue from the current frame
//       ORSDK2019::FBTime recordTime;
//       while (reader.FetchSample(recordTime)) { ... }  // at most one sample per call pair
//       if (auto lock = reader.LockData(5); lock.Owns()) {
//           for (auto& [key, segment] : reader.mSegments) { ... segment->mTranslation ... }
//       }
//   }
//
// Ownership: the device owns the reader; the reader owns the client, its mutexes and every
// catalogue record. Destroying a reader that ever connected disconnects the client first.
//
// Threads and locks (order: the device's template mutex, then the reader's own frame
// mutex, then mDataMutex, then mLivePausedMutex; never another order):
// - mDataMutex guards the catalogue (mSubjectNames, mSegments, mMarkers, mUnlabeledMarkers
//   and their record values), mTimecode and the five sampling times. The rebuild, the
//   sampling and the transport mark take it themselves; any other reader or writer of
//   those members takes it through LockData. Every wait is bounded (kLockWaitMs at most);
//   an operation whose wait runs out touches nothing and returns false.
// - A private frame mutex keeps the client's current frame still while it is read: the
//   rebuild, the sampling, PullFrame and the timecode operations take it before
//   mDataMutex, and hold mDataMutex only for the writes, never while the client waits for
//   a frame. So do not call those operations while holding LockData.
// - mPollTime and mLastPollTime belong to the thread that calls FetchSample.
// - The connection text, the stream switches, the timecode switch and the slot count may
//   be set from any thread.
// - Connect blocks its caller for up to the time-out plus one client attempt and 200 ms.
//
// Units: catalogue values in millimetres and degrees; FBTime as the host keeps it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TrelmLumbrelSDK/Client.h"
#include "fbsdk/fbmath.h"
#include "fbsdk/fbsystem.h"
#include "fbsdk/fbtime.h"
#include "os/os_services.h"
#include "reader/scene_records.h"

class TrelmDataReader {
public:
    // Longest wait for any of the reader's mutexes, in milliseconds.
    static constexpr std::uint32_t kLockWaitMs = 500;
    // Pause between two connect attempts, in milliseconds.
    static constexpr std::uint32_t kConnectRetryMs = 200;
    // How long a catalogue rebuild (and PullFrame) waits for a frame newer than the client's
    // current one: frames of a jittery network may come a few hundred milliseconds late, and
    // the wait stays within the host's 500 ms bound on a callback.
    static constexpr std::uint32_t kFreshFrameWaitMs = 400;
    // Time without a new frame after which a running stream counts as lost (or three of
    // the server's frame periods, when that is longer).
    static constexpr std::int64_t kStreamSilenceMs = 1000;
    // Keying every frame, how far apart the frame numbers before and after a reconnect and
    // the host's clock may tell the time the stream was away before the clock is believed.
    static constexpr double kRenumberedAfterSeconds = 0.25;
    // Most unlabeled-marker slots the catalogue builds, whatever mUnlabeledMarkerCount says:
    // more than one frame of the stream can carry would only waste memory and templates.
    static constexpr std::int64_t kMaxUnlabeledMarkerSlots = 65536;

    TrelmDataReader();
    virtual ~TrelmDataReader();
    TrelmDataReader(const TrelmDataReader&) = delete;
    TrelmDataReader& operator=(const TrelmDataReader&) = delete;

    // --- Connection and stream options -------------------------------------------------

    // The whole text, unchecked (empty allowed); used by the next Connect.
    void SetHostAddress(const std::string& address);
    std::string GetHostAddress() const;
    void SetHostPort(const std::string& port);
    std::string GetHostPort() const;

    // Tries to connect to address ":" port about every 200 ms until the client reports
    // itself connected or timeoutSeconds have passed (at least one attempt for a time-out
    // of zero or more), then applies the wanted data kinds, stream mode 0 and the Y-up axis
    // mapping. False when it gave up (or there is no client).
    bool Connect(int timeoutSeconds);
    // True when the client's disconnect succeeded. The reader stays marked as having
    // connected (the destructor disconnects again).
    bool Disconnect();
    // Connected, and the client's segment, marker and unlabeled-marker states equal the
    // wanted ones.
    bool IsStreamConfigured();
    // A client GetFrame, retried for a late frame up to kFreshFrameWaitMs; true when a new
    // frame is current.
    bool PullFrame();
    // Whether the stream of the last successful Connect has stopped: the client no longer
    // reports itself connected (the server went away, fell silent or sent a bad message),
    // or sampling has found no new frame for kStreamSilenceMs. False before a Connect and
    // after a Disconnect. Any thread; no lock.
    bool IsStreamLost() const;
    // How many milliseconds late the frame of the latest sample came (not keying every
    // frame), against the frame of this connection that came least late: 0 on a link that
    // keeps up with the stream, growing on one slower than it. Any thread; no lock.
    std::int64_t StreamLateMs() const { return mStreamLateMs.load(); }

    // Switch one data kind on the client and remember the wanted state (connected or not;
    // Connect applies the wanted states again). False only without a client.
    bool EnableSegmentData(bool on);
    bool EnableMarkerData(bool on);
    bool EnableUnlabeledMarkerData(bool on);
    // The client's current state of one data kind; false without a client.
    bool IsSegmentDataEnabled() const;
    bool IsMarkerDataEnabled() const;
    bool IsUnlabeledMarkerDataEnabled() const;

    // 0: Y-up output ("Y-Up"); any other value: Z-up output ("Z-Up").
    bool SetAxisMapping(int mapping);

    void SetUseTimecode(bool on);
    bool GetUseTimecode() const;

    // Key every frame (the "KeyEveryFrame" setting): wanted now, in force from the next
    // MarkTransportStart on. In force, the client queues every frame it receives and
    // FetchSample takes them one by one in order, each as one sample, not limited by the
    // sampling clock, each with the record time of its own frame (see FetchSample).
    void SetKeyEveryFrame(bool on);
    bool GetKeyEveryFrame() const;
    // Whether keying every frame is in force (decided at the last transport start).
    bool IsKeyingEveryFrame() const;

    // Pauses (or resumes) sampling. False, and the flag unchanged, when the 500 ms wait for
    // mLivePausedMutex ran out.
    bool SetLivePaused(bool on);
    // The pause flag; false also when the wait for its mutex ran out.
    bool GetLivePaused();

    // --- Scene description cache --------------------------------------------------------

    // Rebuilds the whole catalogue from a newly pulled frame (waiting up to
    // kFreshFrameWaitMs for one): subjects in server order,
    // every segment and labeled marker under its model name (stripCharacterName decides the
    // naming), and mUnlabeledMarkerCount slots (none when negative, at most
    // kMaxUnlabeledMarkerSlots). False, with the catalogue exactly as it was, when the
    // stream is not configured, no new frame arrived or mDataMutex could not be had.
    bool RefreshSceneDescription(bool stripCharacterName);
    // Empties mSubjectNames and the three maps, destroying every record, and the layout.
    // The caller holds mDataMutex (or owns the reader alone, as the destructor does).
    void ClearSceneDescription();
    // Lays the three maps out again in mSegmentLayout, mMarkerLayout and mUnlabeledLayout
    // and raises mLayoutGeneration. The rebuild calls it; whoever else files or replaces
    // records in the maps (a scene restore) calls it before releasing mDataMutex, which the
    // caller holds. Allocates (the layout grows to the maps' sizes).
    void LayOutCatalogue();
    // The model name (catalogue key) of a segment, parent or marker `name` of subject
    // `subjectName`: always "<subject>:" first (unless the name already begins so); without
    // stripping, the part after the name's last ':' also gets "<subject>_" in front.
    //   MakeModelName("Hip", "Alpha", false) == "Alpha:Alpha_Hip"
    //   MakeModelName("Beta:Hip", "Alpha", true) == "Alpha:Beta:Hip"
    static std::string MakeModelName(const std::string& name, const std::string& subjectName, bool stripCharacterName);

    // --- Frame sampling and timecode ----------------------------------------------------

    // Takes a sample when the poll stamps lie more than one period (1000 / mSampleRate ms)
    // apart; otherwise, or when the client has no new frame, re-reads the host's system
    // time into mPollTime (so a late frame is stamped when it is taken). On true, recordTime
    // is the time to record the sample under (time since the last transport start plus
    // the transport origin); on false it is unchanged. Call from the device input thread,
    // in a loop until it returns false, or from a thread that excludes it (the device's
    // transport stop, under the lock its input notification holds). Allocates nothing.
    // While keying every frame, each call instead takes the oldest frame the client has
    // queued (false, without waiting, when none is), and recordTime is the transport origin
    // plus the frame-number distance from the frame current at the transport start, at the
    // stream's rate; with timecode in use, the frame's own timecode time plus its sub-frame
    // fraction of a timecode frame (a stream that is not genlocked to its timecode, whose
    // frames carry no sub-frame count, falls back to the frame-number distance).
    bool FetchSample(ORSDK2019::FBTime& recordTime);
    // Starts the sampling clock afresh: the next sample is due at once, stamped with the
    // system time now. For a new connection, whose first sample must not carry a stamp
    // from before it. Call from FetchSample's thread.
    void RestartSamplingClock();
    // Whether the last sample FetchSample took was a queued frame; FetchSample's caller only.
    bool LastSampleWasQueuedFrame() const { return mLastSampleQueued; }
    // The record time of the newest queued frame taken (under mDataMutex); false (time
    // unchanged) when the wait ran out or no queued frame was taken since the last
    // transport start.
    bool GetLastQueuedRecordTime(ORSDK2019::FBTime& time, std::uint32_t timeoutMs = kLockWaitMs);
    // What a take keyed every frame misses, as far as the reader can tell, since the last
    // transport start that put keying every frame in force.
    struct TakeFrameLosses {
        std::uint64_t skipped = 0;   // frame numbers missing between consecutive frames taken
        std::uint64_t dropped = 0;   // frames the client's full queue dropped (skipped once a later one is taken)
        std::uint32_t capacity = 0;  // frames the client's queue holds
        std::uint32_t waiting = 0;   // frames the next samples would take: queued ones, and the
                                     // current frame a rebuild took from the queue
    };
    // False (losses unchanged) without a client, when keying every frame is not in force,
    // or when a lock could not be had.
    bool GetTakeFrameLosses(TakeFrameLosses& losses);
    // Pulls a frame and overwrites every record of an enabled kind (and the timecode when
    // it is used) under mDataMutex. False, with nothing written, when paused, not
    // configured, no new frame came (the client's GetFrame failed) or the lock could not be
    // had. Allocates nothing.
    bool SampleFrame(ORSDK2019::FBTime sampleTime);
    // mTimecode = the client's current timecode, at the rate SelectTimecodeRate chose.
    // A timecode more than half a day before the previous one has passed midnight: from
    // then on mTimecode counts on past 24 hours (00:00:00:01 after 23:59:59:29 is
    // 24:00:00:01), until the next transport start takes it back to its time of day.
    // False when mDataMutex could not be had.
    bool UpdateTimecode();
    // Fixes the origin of record times at a transport start: the given time, or the
    // current timecode's time (of day: the days past midnight start again) when timecode
    // is used. Puts the wanted key-every-frame switch in force, switching the client's
    // frame queue to match, and notes the current frame as the one the distances of queued
    // frames count from. False when mDataMutex (or the frame lock) could not be had.
    bool MarkTransportStart(ORSDK2019::FBTime transportStart);
    // Resets mTimecode to the rate of the stream's timecode standard. False (30 frames per
    // second kept) when the stream carries no timecode or its standard is unknown; false,
    // mTimecode unchanged, without a client or when mDataMutex could not be had.
    bool SelectTimecodeRate();
    // The host rate of a stream timecode standard (1 PAL 25, 2 NTSC 29.97, 3 NTSC 29.97
    // drop-frame, 4 film 24, 5 film 23.976, 6 30 frames). False, rate 30 frames, for 0 (no
    // timecode) and any unknown code.
    static bool TimecodeRateOfStandard(std::int32_t standardCode, ORSDK2019::FBTimeCode::Rate& rate);
    // The time of mTimecode, read under mDataMutex; false (time unchanged) when the wait
    // ran out.
    bool GetTimecodeTime(ORSDK2019::FBTime& time, std::uint32_t timeoutMs = kLockWaitMs);

    // Bounded scoped hold of mDataMutex for a consistent read of one sample (or a write of
    // the catalogue, as a scene restore does). Check Owns() before touching anything.
    //   if (auto lock = reader.LockData(5); lock.Owns()) { ... }
    [[nodiscard]] os::TimedLock LockData(std::uint32_t timeoutMs = kLockWaitMs)
    {
        return os::TimedLock(mDataMutex, timeoutMs);
    }

    // --- Members the device reads and writes directly ---------------------------------

    // Sampling clock (host time). The device never writes these.
    ORSDK2019::FBTime mTransportOrigin;  // take time (or timecode time) at the last transport start
    ORSDK2019::FBTime mPollTime;         // stamp of the next sample; FetchSample's thread only
    ORSDK2019::FBTime mLastPollTime;     // stamp of the previous sample; FetchSample's thread only
    ORSDK2019::FBTime mStartFrameTime;   // mLastFrameTime at the last transport start
    ORSDK2019::FBTime mLastFrameTime;    // stamp of the latest sampled frame

    // Unlabeled-marker slots the next rebuild makes (the "UnlabeledMarkerCount" setting).
    std::atomic<std::int64_t> mUnlabeledMarkerCount{100};
    // Timecode of the latest sample, at the rate SelectTimecodeRate chose. Read it through
    // GetTimecodeTime or under LockData: Start may reset it while samples are taken.
    ORSDK2019::FBTimeCode mTimecode{ORSDK2019::FBTimeCode::FRAMES_30};

    // Guards the catalogue, mTimecode and the sampling times (see above).
    os::TimedMutex mDataMutex;

    // The catalogue: subjects in server order, records by catalogue key. Written by the
    // rebuild and (under LockData) by a scene restore; values written by every sample.
    std::vector<std::string> mSubjectNames;
    SegmentMap mSegments;
    MarkerMap mMarkers;
    MarkerMap mUnlabeledMarkers;

    // The maps laid out flat in their key order (LayOutCatalogue), which sampling walks, and
    // the device's evaluation and keying through their node layouts; under mDataMutex.
    // mLayoutGeneration tells a layout built from these (the device's) that it is stale.
    SegmentLayout mSegmentLayout;
    MarkerLayout mMarkerLayout;
    MarkerLayout mUnlabeledLayout;
    std::uint64_t mLayoutGeneration = 0;
    // Per entry of mSegmentLayout and mMarkerLayout: 1 when the latest sample found it in the
    // server's frame, 0 when the server no longer streams it (a subject removed or renamed,
    // a segment or marker gone) or no sample has been taken since the layout. The record
    // still takes what the client gives for the failed query, but the device keys no such
    // entry: a key there would be a pose the server never sent. Under mDataMutex.
    std::vector<std::uint8_t> mSegmentInFrame;
    std::vector<std::uint8_t> mMarkerInFrame;
    // Whether the layout still lists each map's records (sizes compared; a map whose
    // records were refiled without LayOutCatalogue is caught when its size changed).
    bool IsLaidOut() const
    {
        return mSegmentLayout.size() == mSegments.size() && mMarkerLayout.size() == mMarkers.size() &&
               mUnlabeledLayout.size() == mUnlabeledMarkers.size();
    }

    // The client, owned; null only after destruction began. Only the reader calls it.
    std::unique_ptr<TrelmLumbrelSDK::CPP::Client> mClient;

private:
    // Connection settings; read by Connect, set from the panel or a scene restore.
    mutable std::mutex mConnectionTextMutex;
    std::string mHostAddress;
    std::string mHostPort;

    bool mConnected = false;  // Connect reached the server once; never cleared
    std::atomic<bool> mStreamSegments{true};
    std::atomic<bool> mStreamMarkers{true};
    std::atomic<bool> mStreamUnlabeledMarkers{true};
    std::int64_t mConnectStartClock = 0;  // os::MonotonicMs at the start of the last Connect

    // The stream of the last Connect: running from a successful Connect until Disconnect;
    // the time since which GetFrame has found no new frame (0 while frames come); the
    // silence after which it counts as lost.
    std::atomic<bool> mStreamRunning{false};
    std::atomic<std::int64_t> mFrameSilenceSinceMs{0};
    std::atomic<std::int64_t> mSilenceLimitMs{kStreamSilenceMs};
    // Notes the result of a client GetFrame for IsStreamLost; allocates nothing.
    void NoteFrameResult(TrelmLumbrelSDK::CPP::Result::Enum result);

    // How late the stream comes (StreamLateMs): a sample's frame against the frame of this
    // connection that came least late, by frame number over the stream's rate and the
    // monotonic clock. A server's frame numbers keep to its clock, so a frame that comes
    // later than that least late one by more than the jitter waited in a queue on the way (a
    // link slower than the stream). Under mFrameMutex; the reference is dropped by Connect.
    void NoteStreamLateness();
    std::atomic<bool> mLatenessReferenceStale{true};
    bool mLatenessReferenceKnown = false;
    std::uint64_t mLatenessReferenceFrame = 0;
    std::int64_t mLatenessReferenceMs = 0;
    std::atomic<std::int64_t> mStreamLateMs{0};

    ORSDK2019::FBSystem mSystem;
    const std::int32_t mSampleRate = 90;  // samples per second of the sampling clock
    std::atomic<bool> mUseTimecode{false};
    std::atomic<bool> mKeyEveryFrame{false};     // wanted
    std::atomic<bool> mKeyingEveryFrame{false};  // in force since the last transport start
    // Under mDataMutex: the frame number the record times of queued frames count from (and
    // whether one was current at the transport start), the newest queued record time.
    std::uint64_t mStartFrameNumber = 0;
    bool mStartFrameKnown = false;
    ORSDK2019::FBTime mLastQueuedRecordTime;
    bool mQueuedFrameTaken = false;
    std::uint64_t mDroppedBeforeTake = 0;  // the client's count of dropped frames at the transport start
    // Under mDataMutex: the frame number of the last queued frame taken and the frame
    // numbers missing between those taken since the transport start.
    std::uint64_t mPreviousQueuedFrameNumber = 0;
    bool mPreviousQueuedFrameKnown = false;
    std::uint64_t mFramesSkippedInTake = 0;
    // Under mDataMutex: the record time of mStartFrameNumber (the transport origin, or where
    // the frames of a server that began counting again took up the take), and when the last
    // queued frame was taken (os::MonotonicMs).
    ORSDK2019::FBTime mStartFrameRecordTime;
    std::int64_t mLastQueuedTakenMs = 0;
    // Set by Connect: the next queued frame is the first of a new connection.
    std::atomic<bool> mConnectedSinceQueuedFrame{false};
    bool mLastSampleQueued = false;  // FetchSample's caller's
    // Under mDataMutex: the midnights the stream's timecode passed since the last transport
    // start, and the previous timecode's time of day. Kept through a Start's new rate, so a
    // take that reconnects after midnight goes on in its day.
    static constexpr ORSDK2019::FBTime kHalfDay{12 * 3600 * ORSDK2019::FBTime::kTicksPerSecond};
    int mTimecodeDays = 0;
    ORSDK2019::FBTime mPreviousTimecodeOfDay;

    os::TimedMutex mLivePausedMutex;
    bool mLivePaused = false;

    // Held from a GetFrame until the last name or value of that frame has been read.
    os::TimedMutex mFrameMutex;
    // Under mFrameMutex: a rebuild made a queued frame current that no sample has keyed yet.
    bool mCurrentFrameUnkeyed = false;

    // SampleFrame, and for FetchSample the record time under the same lock (null: none).
    // queuedFrame: take the client's oldest queued frame, and only when one is waiting.
    // *noFrame is set when no sample was taken because the client had no new frame.
    bool Sample(ORSDK2019::FBTime sampleTime, ORSDK2019::FBTime* recordTime, bool* noFrame, bool queuedFrame = false);
    // The record time of the client's current frame as a queued frame; frame lock and
    // mDataMutex held, mTimecode already updated.
    ORSDK2019::FBTime QueuedFrameRecordTime();
    // After a pause let the queued frames go: the count of frames a take misses goes on from
    // the last of them. Frame lock held; takes mDataMutex.
    void NoteFramesLetGo();

    // A client GetFrame retried until it makes a new frame current or kFreshFrameWaitMs
    // have passed; the caller holds mFrameMutex.
    bool TakeFreshFrame();

    // Writes the values of one frame into every record of an enabled kind; mDataMutex held.
    void WriteSampleValues();

    // The names each value query passes (subject, then segment or marker, for every layout
    // entry of mSegmentLayout and then of mMarkerLayout), laid out one after the other by
    // LayOutCatalogue, each ended by a NUL: the queries read them in order from here rather
    // than from the records, scattered in memory. mSampleNameAt holds each name's start.
    std::vector<char> mSampleNames;
    std::vector<std::uint32_t> mSampleNameAt;
    // A block of a sample's answers, taken from the client first and copied into the
    // records after: each request takes the client's lock, which would otherwise wait for
    // every store into a far record before it, one by one. Enough for kSampleBlock segments
    // (translation and quaternion) or markers.
    static constexpr std::size_t kSampleBlock = 128;
    double mSampleBlock[kSampleBlock * 7] = {};
    bool mSampleFound[kSampleBlock] = {};  // whether the client had each answer of the block
};

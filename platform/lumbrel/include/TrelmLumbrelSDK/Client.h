// TrelmLumbrelSDK_CPP: the stream client of a Lumbrel motion-capture server.
//
// A Client connects to one server over TCP, receives the scene description and the frames
// on a thread of its own, and answers requests about the current frame. Every request
// returns a small result record whose first field is the Result code (Success is 2).
//
//   TrelmLumbrelSDK::CPP::Client client;
//   client.Connect("127.0.0.1:801");                 // one bounded attempt
//   if (client.IsConnected().Connected) {
//       client.EnableSegmentData();
//       if (client.GetFrame().Result == TrelmLumbrelSDK::CPP::Result::Success) {
//           auto name = client.GetSubjectName(0);      // name.SubjectName is a String
//           auto t = client.GetSegmentLocalTranslation(name.SubjectName, "Hip");
//       }
//   }
//
// Threads: the requests may be called from several threads; each acts as if they ran one
// at a time. GetFrame changes the current frame, so a caller that reads many values of one
// frame (as the reader does under its own lock) sees them consistent. The getters of the
// current frame (values, names, counts, frame number, timecode) take no lock per call: a
// thread reads a published copy of the client's state, renewed under the client's lock
// once after each change (a GetFrame, Connect, Disconnect, data kind or axis mapping).
// A caller that asks for values by name in the same order every frame is answered without
// a hash lookup, by checking the names where the same query found them the frame before.
//
// Names: a String built from a char pointer borrows it (no copy); the caller keeps it alive
// for the call. A String returned in a record points into the client's name tables and
// stays valid until the next GetFrame or Disconnect; copy it to keep it.
//
// Data kinds: all disabled on a new client; Enable* before Connect is remembered and asked
// of the server as soon as the connection stands.
//
// Values of a frame: a name or index the current frame does not have gives its own code
// and zero values (identity rotation). The occluded flag is the server's.
//
// Units: translations in millimetres, rotations as unit quaternions (x, y, z, w), all
// expressed in the frame chosen with SetAxisMapping (Y-up by default).
#pragma once

#include <cstdint>
#include <memory>

// The client library is built with hidden visibility; what this header declares is its
// interface.
#pragma GCC visibility push(default)

namespace TrelmLumbrelSDK::CPP {

namespace Result {
enum Enum : std::int32_t {
    Unknown = 0,
    InternalError = 1,  // the client failed in a way it cannot name (a bug)
    Success = 2,
    InvalidAddress = 3,    // the connect text is not "host:port" with a port 1..65535
    ResolveFailed = 4,     // the host name did not resolve
    ConnectFailed = 5,     // nothing accepted the TCP connection
    ConnectTimedOut = 6,   // resolve, connect and handshake did not finish in time
    ProtocolMismatch = 7,  // the server speaks another protocol version
    AlreadyConnected = 8,  // Connect while connected; the connection is kept
    NotConnected = 9,      // the request needs a connection
    NoFrame = 10,          // GetFrame: no frame newer than the current one arrived in time
    InvalidIndex = 11,     // an index beyond the current frame's count
    InvalidSubjectName = 12,
    InvalidSegmentName = 13,
    InvalidMarkerName = 14,
    DataKindDisabled = 15,  // a value of a kind that is not enabled
    InvalidArgument = 16,   // e.g. an axis mapping that is not a proper rotation
    ConnectionLost = 17,    // the server went away, fell silent or sent a bad message
                            // (GetLastError says which); Disconnect then resets the client
    NoTimecode = 18,        // GetTimecode: the stream carries no timecode (standard 0)
    KindNotInFrame = 19,    // the kind is enabled, but the current frame was sent before
                            // the server learnt of it
};
}  // namespace Result

// Output axis codes for SetAxisMapping. Each of the three arguments says which signed
// output axis the canonical world axis becomes: the first for world X (forward), the second
// for world Y (left), the third for world Z (up). The canonical world is right-handed and
// Z-up; the client first turns the server's own frame (stated in its Welcome) into it.
// (PositiveX, NegativeZ, PositiveY) = (4, 2, 0) gives Y-up output, the default;
// (PositiveX, PositiveY, PositiveZ) = (4, 0, 3) gives Z-up output.
namespace Direction {
enum Enum : std::int32_t {
    PositiveY = 0,
    NegativeY = 1,
    NegativeZ = 2,
    PositiveZ = 3,
    PositiveX = 4,
    NegativeX = 5,
};
}  // namespace Direction

namespace StreamMode {
enum Enum : std::int32_t { ClientPull = 0, ServerPush = 1 };
}

namespace TimecodeStandard {
enum Enum : std::int32_t { None = 0, PAL = 1, NTSC = 2, NTSCDrop = 3, Film = 4, NTSCFilm = 5, ATSC = 6 };
}

// A borrowed, null-terminated text. Never owns its characters.
class String {
public:
    String() = default;
    String(const char* text) : mText(text ? text : "") {}
    const char* c_str() const { return mText; }
    operator const char*() const { return mText; }
    bool empty() const { return mText[0] == '\0'; }

private:
    const char* mText = "";
};

// clang-format off  (a table: one result per line)
struct Output_Connect {
    Result::Enum Result;
};
struct Output_IsConnected {
    bool Connected;
};
struct Output_Disconnect {
    Result::Enum Result;
};
struct Output_EnableData {
    Result::Enum Result;
};
struct Output_IsDataEnabled {
    bool Enabled;
};
struct Output_SetStreamMode {
    Result::Enum Result;
};
struct Output_SetAxisMapping {
    Result::Enum Result;
};
struct Output_GetFrame {
    Result::Enum Result;
};
struct Output_SetFrameQueue {
    Result::Enum Result;
};
struct Output_IsFrameQueueEnabled {
    bool Enabled;
};
struct Output_GetFrameQueueCount {
    Result::Enum Result;
    std::uint32_t QueuedFrames;   // received, not yet made current by GetFrame
    std::uint32_t Capacity;       // most frames the queue holds (0 while not connected)
    std::uint64_t DroppedFrames;  // dropped by a full queue since the connection began
};
struct Output_GetFrameNumber {
    Result::Enum Result;
    std::uint64_t FrameNumber;
};
struct Output_GetFrameRate {
    Result::Enum Result;
    double FrameRateHz;
};
struct Output_GetSubjectCount {
    Result::Enum Result;
    std::uint32_t SubjectCount;
};
struct Output_GetSubjectName {
    Result::Enum Result;
    String SubjectName;
};
struct Output_GetSegmentCount {
    Result::Enum Result;
    std::uint32_t SegmentCount;
};
struct Output_GetSegmentName {
    Result::Enum Result;
    String SegmentName;
};
struct Output_GetSegmentParentName {
    Result::Enum Result;
    String SegmentName;
};
struct Output_GetMarkerCount {
    Result::Enum Result;
    std::uint32_t MarkerCount;
};
struct Output_GetMarkerName {
    Result::Enum Result;
    String MarkerName;
};
struct Output_GetSegmentLocalTranslation {
    Result::Enum Result;
    double Translation[3];
    bool Occluded;
};
struct Output_GetSegmentLocalRotationQuaternion {
    Result::Enum Result;
    double Rotation[4];
    bool Occluded;
};
struct Output_GetMarkerGlobalTranslation {
    Result::Enum Result;
    double Translation[3];
    bool Occluded;
};
struct Output_GetUnlabeledMarkerCount {
    Result::Enum Result;
    std::uint32_t MarkerCount;
};
struct Output_GetUnlabeledMarkerGlobalTranslation {
    Result::Enum Result;
    double Translation[3];
};
struct Output_GetTimecode {
    Result::Enum Result;
    std::uint32_t Hours;
    std::uint32_t Minutes;
    std::uint32_t Seconds;
    std::uint32_t Frames;
    std::uint32_t SubFrame;  // stream frames into this timecode frame, 0-based
    bool FieldFlag;
    TimecodeStandard::Enum Standard;
    // Stream frames per timecode frame when the server's rate is a whole multiple of the
    // timecode's (a genlocked stage, e.g. 4 at 120 Hz over 30 fps); 0 when it is not, and
    // SubFrame is then 0.
    std::uint32_t SubFramesPerFrame;
    std::uint32_t UserBits;
};
struct Output_GetLastError {
    Result::Enum Result;
    String Message;
};
// clang-format on

class ClientImpl;

class Client {
public:
    Client();
    virtual ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // One bounded attempt (resolve, TCP connect, handshake; default bound 1000 ms), then
    // returns. Accepts "host:port", "1.2.3.4:port" and "[::1]:port".
    Output_Connect Connect(const String& hostAndPort);
    // False within about a second after the server goes away or stops answering.
    Output_IsConnected IsConnected() const;
    Output_Disconnect Disconnect();

    Output_EnableData EnableDeviceData();
    Output_EnableData EnableSegmentData();
    Output_EnableData DisableSegmentData();
    Output_EnableData EnableMarkerData();
    Output_EnableData DisableMarkerData();
    Output_EnableData EnableUnlabeledMarkerData();
    Output_EnableData DisableUnlabeledMarkerData();
    Output_IsDataEnabled IsSegmentDataEnabled() const;
    Output_IsDataEnabled IsMarkerDataEnabled() const;
    Output_IsDataEnabled IsUnlabeledMarkerDataEnabled() const;

    Output_SetStreamMode SetStreamMode(StreamMode::Enum mode);
    Output_SetAxisMapping SetAxisMapping(Direction::Enum xAxis, Direction::Enum yAxis, Direction::Enum zAxis);

    // Success: a frame newer than the previous current one is now current (with the frame
    // queue: the oldest frame queued). Otherwise waits at most about two server frame
    // periods for one, then returns NoFrame and keeps the current frame.
    Output_GetFrame GetFrame();

    // The frame queue, this client's own option beside the stream modes. Enabled, every
    // frame received is queued in arrival order and each GetFrame makes the oldest one
    // current, so a caller that takes them all sees every frame the server sent. The queue
    // holds about two seconds of frames at the server's rate (at most kMaxQueuedFrames);
    // when it is full the oldest frame is dropped and counted, so the receive thread never
    // waits. Disabled (the default), the newest frame wins. Kept across connections, like
    // the data kinds; switching keeps the newest frames waiting. The queue's buffers are
    // made at the switch and at Connect; taking a queued frame allocates nothing.
    Output_SetFrameQueue EnableFrameQueue();
    Output_SetFrameQueue DisableFrameQueue();
    Output_IsFrameQueueEnabled IsFrameQueueEnabled() const;
    Output_GetFrameQueueCount GetFrameQueueCount() const;
    static constexpr std::uint32_t kMaxQueuedFrames = 4800;

    Output_GetFrameNumber GetFrameNumber() const;
    Output_GetFrameRate GetFrameRate() const;

    Output_GetSubjectCount GetSubjectCount() const;
    Output_GetSubjectName GetSubjectName(std::uint32_t subjectIndex) const;
    Output_GetSegmentCount GetSegmentCount(const String& subjectName) const;
    Output_GetSegmentName GetSegmentName(const String& subjectName, std::uint32_t segmentIndex) const;
    Output_GetSegmentParentName GetSegmentParentName(const String& subjectName, const String& segmentName) const;
    Output_GetMarkerCount GetMarkerCount(const String& subjectName) const;
    Output_GetMarkerName GetMarkerName(const String& subjectName, std::uint32_t markerIndex) const;

    Output_GetSegmentLocalTranslation GetSegmentLocalTranslation(const String& subjectName,
                                                                 const String& segmentName) const;
    Output_GetSegmentLocalRotationQuaternion GetSegmentLocalRotationQuaternion(const String& subjectName,
                                                                               const String& segmentName) const;
    Output_GetMarkerGlobalTranslation GetMarkerGlobalTranslation(const String& subjectName,
                                                                 const String& markerName) const;
    Output_GetUnlabeledMarkerCount GetUnlabeledMarkerCount() const;
    Output_GetUnlabeledMarkerGlobalTranslation GetUnlabeledMarkerGlobalTranslation(std::uint32_t markerIndex) const;
    Output_GetTimecode GetTimecode() const;

    // Why the last connection attempt failed or the connection closed, for people to read.
    Output_GetLastError GetLastError() const;

    // Bound of one Connect attempt in milliseconds (default 1000).
    void SetConnectTimeout(std::uint32_t milliseconds);

private:
    std::unique_ptr<ClientImpl> mImpl;
};

}  // namespace TrelmLumbrelSDK::CPP

#pragma GCC visibility pop

// The Lumbrel motion-capture server simulator: a TCP server that many stream clients can
// connect to at once, and a thread-safe scripting surface so tests can shape what it
// streams while clients are connected.
//
//   lumbrel::server::Engine engine({.bindAddress = "127.0.0.1", .port = 0, .stepped = true});
//   engine.SetSubjects({{"Alpha", {{"Hip", -1}, {"Spine", 0}}, {"LFHD"}}});
//   engine.Start();                       // binds; throws std::system_error saying why
//   client.Connect(("127.0.0.1:" + std::to_string(engine.Port())).c_str());
//   engine.WaitForClients(1, std::chrono::seconds(2));
//   engine.Step();                        // exactly one frame to every client
//
// Session: a client sends Hello with its protocol version. A mismatch is answered with a
// Goodbye that gives both versions, and the socket is closed. Otherwise the client gets a
// Welcome (version, server name, frame rate, up axis Z), the current scene description and
// from then on one frame per tick. A client receives only the data kinds it asked for in its
// latest StreamOptions; until it sends one its frames carry no segment, marker or unlabeled
// values (frame number, generation and timecode only). Every Ping is answered with a Pong.
//
// Scene: every change (SetSubjects, AddSubject, RemoveSubject, RenameSubject, SetStage)
// increments the generation and sends the new description to every client before any frame
// of that generation. Values are sent by index into that description: the subjects' segment
// lists concatenated in subject order, likewise the markers.
//
// Slow clients: a frame is encoded once per set of data kinds, and only when a client is
// free to take it; a client busy writing keeps the frames of the last 50 ms (at least four,
// fewer past 4 MiB), the window in which a late tick catches up; once they fill it gets the
// newest frame as each write ends (newest wins) until it catches up, so a client that never reads costs a bounded amount of memory and
// never delays the others, and past saturation no work goes into frames nobody takes. Descriptions are never
// dropped: a description still waiting is replaced by the newer one, which describes the
// whole scene.
//
// Hostile clients: receive buffers grow with the bytes that arrived, never with a length
// prefix; the Hello and every message begun have deadlines; sessions are capped
// (maxClients); an accept that fails for want of descriptors or memory is retried after a
// growing pause and reported once per ten seconds.
//
// Threads: every public member may be called from any thread. The network runs on one
// thread of the engine's own, which builds the frames; while several clients stream, or
// frames wait for a lone one, they are copied into the sockets by a few send threads beside
// it (sendThreads), so building the next frame overlaps writing this one. Units: millimetres, unit
// quaternions (x, y, z, w), the server's world frame (Z up).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lumbrel/data_kinds.h"
#include "lumbrel_server/stage.h"
#include "lumbrel_server/timecode.h"

namespace lumbrel::server {

// Data kinds as bits of a byte: the wire's DataKind flags.
using wire::kMarkersBit;
using wire::kSegmentsBit;
using wire::kUnlabeledBit;

struct EngineOptions {
    std::string bindAddress = "0.0.0.0";  // "127.0.0.1" for loopback only; IPv6 accepted
    std::uint16_t port = 801;             // 0: an ephemeral port, see Port()
    double frameRate = 120;               // frames per second
    std::string serverName = "Lumbrel Simulator";
    // Stepped: no ticking; a frame is made only by Step(). Tests use it to be deterministic.
    bool stepped = false;
    TimecodeStandard timecode = TimecodeStandard::None;
    Timecode timecodeStart;  // label of frame 0
    // Receives a line per connection event (accepted, welcomed, refused, closed and why),
    // on a log thread of the engine's own, never the network thread: when it blocks, lines
    // queue up to logCapacity and further ones are dropped and counted (a line says how
    // many), and streaming goes on. Text a client gave (its name) arrives escaped. A call
    // still blocked a second after Stop is left to return on its own, so what it uses must
    // outlive the engine. Empty: silent.
    std::function<void(const std::string&)> log;
    std::size_t logCapacity = 1024;
    // Clients served at once; one more is sent a Goodbye saying the server is full.
    std::size_t maxClients = 64;
    // A client must send a whole Hello within helloTimeout of connecting, and finish any
    // message within messageTimeout of its first byte, or it is closed.
    std::chrono::milliseconds helloTimeout{5000};
    std::chrono::milliseconds messageTimeout{5000};
    // Threads that copy frames into the sockets while the network thread builds the next
    // (with one client keeping up, the network thread writes). 0: it writes every frame.
    std::size_t sendThreads = 6;
    // For benchmarks: called on the network thread as a frame's write to a client begins,
    // with the frame's wire frame number.
    std::function<void(std::uint64_t frameNumber)> frameWriteProbe;
};

// One connected socket, as the engine sees it.
struct ClientStatus {
    std::uint64_t id = 0;             // unique for the engine's life, in order of connection
    std::string remote;               // "address:port"
    std::string name;                 // from its Hello; empty before
    bool welcomed = false;            // handshake done
    std::uint8_t kinds = 0;           // DataKind bits from its latest StreamOptions
    std::uint64_t framesSent = 0;     // frames handed to the socket
    std::uint64_t framesDropped = 0;  // frames replaced by a newer one before being sent
    std::size_t queuedBytes = 0;      // bytes waiting in the engine for this client
};

// Messages that a correct server never sends, for testing how clients defend themselves.
enum class MalformedMessage {
    OversizeLength,        // a length prefix far over any limit, then a few bytes
    FailsVerifier,         // a properly framed buffer that is not a valid Envelope
    DescriptionWithCycle,  // a valid buffer: segments whose parents form a loop
    DescriptionBadParent,  // a valid buffer: a parent index outside the subject
};

class Engine {
public:
    explicit Engine(EngineOptions options);
    ~Engine();  // stops
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Binds and starts serving. Throws std::system_error ("cannot listen on ADDRESS:PORT:
    // reason") when the address cannot be bound, std::invalid_argument for bad options.
    void Start();
    // Closes every client and the listener and joins the network thread. Idempotent.
    void Stop();
    // The bound port (the ephemeral one when the options said 0); 0 before Start.
    std::uint16_t Port() const;
    double FrameRate() const;

    // --- scene --------------------------------------------------------------------------
    // A scene that no client would accept is refused whoever makes it: more subjects,
    // segments or markers than the wire's limits (lumbrel/limits.h), a name empty or over
    // kMaxNameBytes, a parent that does not come before its child, a subject name twice.
    // Nothing changes then.
    //
    // Replaces the whole scene with scripted subjects whose values start at identity
    // (zero translation, identity rotation, markers at the origin) until SetPose. Throws
    // std::invalid_argument saying why a scene is refused.
    void SetSubjects(std::vector<SubjectShape> subjects);
    // Replaces the whole scene with the stage's subjects; their values come from
    // stage->Pose at every tick (seconds = frame number / frame rate), unlabeled markers from
    // stage->Unlabeled unless SetUnlabeled overrides them. Throws as SetSubjects does.
    void SetStage(std::shared_ptr<const Stage> stage);
    // Adds a scripted subject at the end. False (nothing changes) when the name is taken or
    // the scene with it would be refused.
    bool AddSubject(SubjectShape subject);
    // False when there is no such subject.
    bool RemoveSubject(const std::string& name);
    // False when `from` does not exist, or `to` is taken or not a name a client accepts.
    bool RenameSubject(const std::string& from, const std::string& to);
    // Values of a scripted or staged subject from now on (a staged subject stops following
    // its stage). False when the subject does not exist or the counts differ from its shape.
    bool SetPose(const std::string& subject, SubjectPose pose);
    // Unlabeled markers from now on; replaces the stage's.
    void SetUnlabeled(std::vector<Vec3> positions);
    // Occludes a segment or marker of a subject (by its name) until cleared. An occluded
    // value is sent as zero translation / identity rotation / origin with the flag set.
    bool SetSegmentOccluded(const std::string& subject, const std::string& segment, bool occluded);
    bool SetMarkerOccluded(const std::string& subject, const std::string& marker, bool occluded);
    // The timecode carried from the next frame on: the next frame carries `start`.
    // Throws std::invalid_argument as TimecodeClock does.
    void SetTimecode(TimecodeStandard standard, Timecode start);

    std::vector<SubjectShape> Subjects() const;
    std::uint32_t Generation() const;
    // Number of the next frame to be made (frames made so far).
    std::uint64_t FrameNumber() const;

    // --- driving and faults -------------------------------------------------------------
    // Makes and hands out `count` frames now, one after another, and returns once they are
    // queued for every client. Usable in both modes; in stepped mode it is the only source.
    void Step(int count = 1);
    // Sends nothing to any client for `duration` (frames of that time are not made; Pongs
    // and descriptions wait until the stall ends); sockets stay open.
    void Stall(std::chrono::milliseconds duration);
    // Closes one client's socket (false when no such id), or every client's.
    bool DropClient(std::uint64_t id);
    void DropAllClients();
    // Queues one broken message for every welcomed client, in order with the others.
    void SendMalformed(MalformedMessage kind);

    // Sockets currently open (welcomed or not).
    std::size_t ClientCount() const;
    std::vector<ClientStatus> Clients() const;
    // Waits until ClientCount() == count (welcomed clients when `welcomed`); false on time-out.
    bool WaitForClients(std::size_t count, std::chrono::milliseconds timeout, bool welcomed = true) const;

private:
    class Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace lumbrel::server

// A stream client of its own beside the device's, that watches which frames the server
// sends while a take records, so that `orhost record` can set what the take holds against
// what was streamed. It reconnects on its own after a loss (a restarted server numbers its
// frames afresh; each connection's numbers are counted apart).
//
//   FrameWitness witness("127.0.0.1:801");   // starts its thread, connects
//   witness.OpenWindow();  ... the take ...  witness.CloseWindow();
//   std::uint64_t sent = witness.FramesSent();
//
// Threads: its own receive thread; every member function may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace orhost::cli {

class FrameWitness {
public:
    explicit FrameWitness(std::string server);
    ~FrameWitness();  // stops and joins its thread
    FrameWitness(const FrameWitness&) = delete;
    FrameWitness& operator=(const FrameWitness&) = delete;

    // Frames received between OpenWindow and CloseWindow are counted.
    void OpenWindow();
    void CloseWindow();
    // Frames the server sent in the window, by frame number: per connection, the last
    // number seen minus the first plus one (frames the witness itself missed included).
    std::uint64_t FramesSent() const;
    // Connections that delivered frames in the window.
    int Connections() const;

private:
    void Run();
    void Note(std::uint64_t frameNumber, bool newConnection);

    const std::string mServer;
    std::atomic<bool> mRunning{true};
    mutable std::mutex mMutex;  // guards everything below
    bool mWindowOpen = false;
    bool mSessionCounted = false;  // the current connection has a first number in the window
    std::uint64_t mFirst = 0;
    std::uint64_t mLast = 0;
    std::uint64_t mClosedSessionsFrames = 0;
    int mConnections = 0;
    std::thread mThread;  // last: starts once the members above exist
};

}  // namespace orhost::cli

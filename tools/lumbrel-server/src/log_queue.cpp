/*
 * Passes log lines from callers to a write callback through a bounded queue, and escapes text for
 * such lines. Push appends under the mutex and wakes Run, which takes one line at a time and
 * releases the mutex while writing. The destructor sets stopping, and Run sets done once the queue
 * is empty.
 */
#include "log_queue.h"

#include <chrono>
#include <cstdio>

namespace lumbrel::server {

LogQueue::LogQueue(std::function<void(const std::string&)> write, std::size_t capacity)
    : mState(std::make_shared<State>())
{
    mState->write = std::move(write);
    mState->capacity = capacity;
    // The thread starts last because Run reads write without the lock. With no callback the thread
    // stays unjoinable, which Push and the destructor test.
    if (mState->write) mThread = std::thread(Run, mState);
}

LogQueue::~LogQueue()
{
    if (!mThread.joinable()) return;
    std::unique_lock lock(mState->mutex);
    mState->stopping = true;
    mState->wake.notify_one();
    if (mState->finished.wait_for(lock, std::chrono::seconds(1), [this] { return mState->done; })) {
        lock.unlock();
        mThread.join();
    } else {
        mThread.detach();
    }
}

void LogQueue::Push(std::string line)
{
    if (!mThread.joinable()) return;
    {
        std::lock_guard lock(mState->mutex);
        // The line being written has already left the queue, so it does not count towards
        // capacity.
        if (mState->lines.size() >= mState->capacity) {
            ++mState->dropped;
            ++mState->droppedUnreported;
            return;
        }
        mState->lines.push_back(std::move(line));
    }
    mState->wake.notify_one();
}

std::size_t LogQueue::Dropped() const
{
    std::lock_guard lock(mState->mutex);
    return mState->dropped;
}

void LogQueue::Run(std::shared_ptr<State> state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || !state->lines.empty(); });
        if (state->lines.empty()) break;  // stopping, and everything is written
        std::string line = std::move(state->lines.front());
        state->lines.pop_front();
        // The notice precedes the oldest waiting line, not the gap: with capacity 2, A being
        // written and B and C queued, losing D is reported before B.
        const std::size_t dropped = state->droppedUnreported;
        state->droppedUnreported = 0;
        lock.unlock();
        if (dropped > 0) state->write(std::to_string(dropped) + " log line(s) dropped: the log output did not keep up");
        state->write(line);
        lock.lock();
    }
    state->done = true;
    state->finished.notify_all();
}

std::string EscapeForLog(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Unsigned, so byte 0xe9 prints as \xe9 rather than being sign-extended.
    for (const unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace lumbrel::server

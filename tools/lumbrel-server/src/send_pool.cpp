/*
 * Worker threads take jobs from a shared queue and write them to sockets. Submit pushes a job and
 * wakes one thread; Run pops it and hands it to WriteNow, which calls sendmsg until both buffers
 * are written or the socket stops it, then reports once through done.
 */
#include "send_pool.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace lumbrel::server {
namespace {

// Writes as much of the buffers as the socket takes now.
void WriteNow(SendPool::Job& job)
{
    std::size_t written = 0;
    std::size_t total = 0;
    for (const auto& buffer : job.buffers) total += buffer.size();
    while (written < total) {
        iovec vectors[2];
        int count = 0;
        std::size_t skip = written;
        for (const auto& buffer : job.buffers) {
            // Finds where to resume: with buffers of 10 and 100 bytes and 30 written, the first is
            // passed over, skip falls to 20 and one vector covers the last 80 bytes.
            if (skip >= buffer.size()) {
                skip -= buffer.size();
                continue;
            }
            vectors[count].iov_base = const_cast<char*>(static_cast<const char*>(buffer.data()) + skip);
            vectors[count].iov_len = buffer.size() - skip;
            skip = 0;
            ++count;
        }
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t n = ::sendmsg(job.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A full socket is no failure: it is reported as error 0 with a short count.
            const int error = errno == EWOULDBLOCK ? 0 : errno;
            return job.done(written, error);
        }
        written += static_cast<std::size_t>(n);
    }
    job.done(written, 0);
}

}  // namespace

SendPool::SendPool(std::size_t threads)
{
    mThreads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) mThreads.emplace_back([this] { Run(); });
}

SendPool::~SendPool()
{
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    for (auto& thread : mThreads) thread.join();
}

void SendPool::Submit(Job job)
{
    {
        std::lock_guard lock(mMutex);
        mJobs.push_back(std::move(job));
    }
    mWake.notify_one();
}

void SendPool::Run()
{
    std::unique_lock lock(mMutex);
    for (;;) {
        mWake.wait(lock, [&] { return mStopping || !mJobs.empty(); });
        // Reached with an empty queue only when stopping, so queued jobs are still written first.
        if (mJobs.empty()) return;
        Job job = std::move(mJobs.front());
        mJobs.pop_front();
        // Released during the write so other threads can take jobs and done may itself call
        // Submit.
        lock.unlock();
        WriteNow(job);
        lock.lock();
    }
}

}  // namespace lumbrel::server

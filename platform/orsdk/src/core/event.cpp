#include "fbsdk/fbcore.h"

#include <algorithm>

namespace ORSDK2019 {
namespace {

std::string MethodKey(const void* method, std::size_t size)
{
    return std::string(static_cast<const char*>(method), size);
}

}  // namespace

void FBPropertyEvent::AddHandler(const void* object, const void* method, std::size_t methodSize, Handler handler)
{
    std::string key = MethodKey(method, methodSize);
    std::lock_guard lock(mMutex);
    for (const Entry& entry : mEntries)
        if (entry.object == object && entry.methodKey == key) return;
    mEntries.push_back({mNextId++, object, std::move(key), std::make_shared<const Handler>(std::move(handler))});
}

void FBPropertyEvent::RemoveHandler(const void* object, const void* method, std::size_t methodSize)
{
    std::string key = MethodKey(method, methodSize);
    std::lock_guard lock(mMutex);
    std::erase_if(mEntries, [&](const Entry& entry) { return entry.object == object && entry.methodKey == key; });
}

void FBPropertyEvent::Fire(HISender sender, HKEvent event)
{
    // The lock is held across the calls so that Remove on another thread waits for them;
    // it is recursive so that a handler may add or remove handlers. Entries are found again
    // by id after every call, because a handler may have changed the list.
    std::lock_guard lock(mMutex);
    std::uint64_t lastCalled = 0;
    for (;;) {
        auto next = std::upper_bound(mEntries.begin(), mEntries.end(), lastCalled,
                                     [](std::uint64_t id, const Entry& entry) { return id < entry.id; });
        if (next == mEntries.end()) return;
        lastCalled = next->id;
        std::shared_ptr<const Handler> handler = next->handler;
        (*handler)(sender, event);
    }
}

int FBPropertyEvent::GetCount() const
{
    std::lock_guard lock(mMutex);
    return static_cast<int>(mEntries.size());
}

}  // namespace ORSDK2019

#include "reader/record_pool.h"

#include <array>
#include <mutex>
#include <new>

namespace record_pool {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

// Records per slab: some 40 KB of segment records.
constexpr std::size_t kRecordsPerSlab = 256;
constexpr std::size_t kAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// Rooms of one size: freed ones chained through their first bytes, then the rest of the
// newest slab.
struct Size {
    std::size_t bytes = 0;  // 0: not yet in use
    void* freed = nullptr;
    char* next = nullptr;
    char* end = nullptr;
};

struct Pool {
    std::mutex mutex;
    std::array<Size, 4> sizes;  // the reader has two record types
};

// Never destroyed: records may still be freed while statics are torn down at exit.
Pool& ThePool()
{
    static Pool* pool = new Pool;
    return *pool;
}

std::size_t Rounded(std::size_t size) { return (size + kAlignment - 1) / kAlignment * kAlignment; }

}  // namespace

void* Allocate(std::size_t size)
{
    if (!kPooled) return ::operator new(size);
    const std::size_t bytes = Rounded(size);
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    Size* rooms = nullptr;
    for (Size& candidate : pool.sizes) {
        if (candidate.bytes == bytes || candidate.bytes == 0) {
            rooms = &candidate;
            break;
        }
    }
    if (!rooms) return ::operator new(size);  // a size the pool has no place for
    rooms->bytes = bytes;
    if (void* room = rooms->freed) {
        rooms->freed = *static_cast<void**>(room);
        return room;
    }
    if (rooms->next == rooms->end) {
        const std::size_t slabBytes = bytes * kRecordsPerSlab;
        rooms->next = static_cast<char*>(::operator new(slabBytes));
        rooms->end = rooms->next + slabBytes;
    }
    void* room = rooms->next;
    rooms->next += bytes;
    return room;
}

void Free(void* record, std::size_t size) noexcept
{
    if (!record) return;
    if (!kPooled) {
        ::operator delete(record);
        return;
    }
    const std::size_t bytes = Rounded(size);
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    for (Size& rooms : pool.sizes) {
        if (rooms.bytes == bytes) {
            *static_cast<void**>(record) = rooms.freed;
            rooms.freed = record;
            return;
        }
    }
    ::operator delete(record);  // came from the system: the pool had no place for its size
}

}  // namespace record_pool

#include "model/node_slabs.h"

#include "fbsdk/fbmodel.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TRELM_POISON(block, size) ASAN_POISON_MEMORY_REGION(block, size)
#define TRELM_UNPOISON(block, size) ASAN_UNPOISON_MEMORY_REGION(block, size)
#else
#define TRELM_POISON(block, size) ((void)(block), (void)(size))
#define TRELM_UNPOISON(block, size) ((void)(block), (void)(size))
#endif

namespace orsdk::node_slabs {
namespace {

using namespace orsdk::node_slab;

static_assert(kNodesPerSlab > 0 && (kSlabBytes & (kSlabBytes - 1)) == 0);

char* LineOf(char* cell) { return reinterpret_cast<char*>(node_slab::LineOf(reinterpret_cast<std::uintptr_t>(cell))); }

void Poison(char* cell)
{
    TRELM_POISON(cell, kCellBytes);
    TRELM_POISON(LineOf(cell), kLine);
}

class Slabs {
public:
    void* Allocate()
    {
        std::lock_guard lock(mMutex);
        char* cell = nullptr;
        if (!mFree.empty()) {
            cell = mFree.back();
            mFree.pop_back();
        } else {
            if (mNextCell == mSlabEnd) NewSlab();
            cell = mNextCell;
            mNextCell += kCellBytes;
        }
        TRELM_UNPOISON(cell, kCellBytes);
        TRELM_UNPOISON(LineOf(cell), kLine);
        return cell;
    }

    void Free(void* cell)
    {
        std::lock_guard lock(mMutex);
        mFree.push_back(static_cast<char*>(cell));  // never grows here: NewSlab made room
        Poison(static_cast<char*>(cell));
    }

private:
    void NewSlab()
    {
        // Every cell may come back at once: the free list never needs to grow in Free. Room
        // is made first, so that running out of memory in either step leaves the slabs whole.
        mFree.reserve(mFree.capacity() + kNodesPerSlab);
        auto* slab = static_cast<char*>(::operator new (kSlabBytes, std::align_val_t{kSlabBytes}));
        TRELM_POISON(slab, kSlabBytes);
        mNextCell = slab + kLinesBytes;
        mSlabEnd = mNextCell + kNodesPerSlab * kCellBytes;
    }

    std::mutex mMutex;
    char* mNextCell = nullptr;
    char* mSlabEnd = nullptr;
    std::vector<char*> mFree;
};

// Never destroyed: nodes may still be deleted while statics are torn down at exit.
Slabs& TheSlabs()
{
    static Slabs* slabs = new Slabs;
    return *slabs;
}

}  // namespace

void* Allocate() { return TheSlabs().Allocate(); }

void Free(void* cell)
{
    if (cell) TheSlabs().Free(cell);
}

}  // namespace orsdk::node_slabs

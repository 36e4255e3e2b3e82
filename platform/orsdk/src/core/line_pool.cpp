#include "core/line_pool.h"

#include <map>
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

namespace ORSDK2019::line_pool {
namespace {

// Blocks per slab: a slab of animation nodes is some 100 KB, so a scene of a few thousand
// nodes sits in a few dozen slabs.
constexpr std::size_t kBlocksPerSlab = 256;

std::size_t Rounded(std::size_t size) { return (size + kLine - 1) / kLine * kLine; }

// The blocks of one rounded size.
class SizeClass {
public:
    explicit SizeClass(std::size_t blockSize) : mBlockSize(blockSize) {}

    void* Allocate()
    {
        void* block = nullptr;
        if (!mFree.empty()) {
            block = mFree.back();
            mFree.pop_back();
        } else {
            if (mNextInSlab == mSlabEnd) NewSlab();
            block = mNextInSlab;
            mNextInSlab += mBlockSize;
        }
        TRELM_UNPOISON(block, mBlockSize);
        return block;
    }

    void Free(void* block)
    {
        mFree.push_back(block);  // never grows here: NewSlab made room for every block
        TRELM_POISON(block, mBlockSize);
    }

private:
    void NewSlab()
    {
        // Every block may come back at once: the free list never needs to grow in Free. Room
        // is made first, so that running out of memory in either step leaves the pool whole.
        mFree.reserve(mFree.capacity() + kBlocksPerSlab);
        const std::size_t bytes = mBlockSize * kBlocksPerSlab;
        auto* slab = static_cast<char*>(::operator new (bytes, std::align_val_t{kLine}));
        TRELM_POISON(slab, bytes);
        mNextInSlab = slab;
        mSlabEnd = slab + bytes;
    }

    const std::size_t mBlockSize;
    char* mNextInSlab = nullptr;
    char* mSlabEnd = nullptr;
    std::vector<void*> mFree;
};

struct Pool {
    std::mutex mutex;
    std::map<std::size_t, SizeClass> classes;  // by rounded size
};

// Never destroyed: objects may still be deleted while statics are torn down at exit.
Pool& ThePool()
{
    static Pool* pool = new Pool;
    return *pool;
}

}  // namespace

void* Allocate(std::size_t size)
{
    const std::size_t rounded = Rounded(size);
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    return pool.classes.try_emplace(rounded, rounded).first->second.Allocate();
}

void Free(void* block, std::size_t size)
{
    if (!block) return;
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    pool.classes.at(Rounded(size)).Free(block);
}

}  // namespace ORSDK2019::line_pool

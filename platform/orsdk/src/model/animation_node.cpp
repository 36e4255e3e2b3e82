#include "fbsdk/fbmodel.h"

#include "core/host_allocation.h"
#include "model/node_slabs.h"
#include "system/scene_access.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace ORSDK2019 {
namespace {

// A block of keys whose storage is written only where keys go: the pages of a block not
// yet filled stay unused memory of the process, not resident, until the curve reaches
// them (new FBAnimationKey[n] would write every key's time at once, so a curve's block and
// the twice as large one prepared ahead of it would be resident in full: three to six
// times the keys' own size over a long take). Keys, plain aggregates, come into being as
// they are copied or written into the block.
FBAnimationKey* NewKeyBlock(std::size_t count)
{
    return static_cast<FBAnimationKey*>(::operator new[](count * sizeof(FBAnimationKey)));
}

void DeleteKeyBlock(FBAnimationKey* keys) { ::operator delete[](keys); }

// Keys the idle makes room for ahead of the writer in resident pages: far more than a
// curve takes between two idle passes (4 s at 120 keys a second), at 20 KB a curve.
constexpr std::size_t kResidentAhead = 512;

// Makes the pages that hold keys [from, to) of a block resident without changing what they
// hold (the writer may be writing keys below `to` meanwhile). Where the system cannot, the
// writer's first key on each page takes the fault as before.
void MakeResident(FBAnimationKey* block, std::size_t from, std::size_t to)
{
#ifdef MADV_POPULATE_WRITE
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (from >= to) return;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(block + from) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(block + to);
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)block, (void)from, (void)to;
#endif
}

}  // namespace

FBAnimationNode::FBAnimationNode(int userId, const char* name, const char* dataType)
    : mUserId(userId), mDataType(dataType ? dataType : "")
{
    new (&GetChannel()) Channel;
    LongName = name ? name : "";
}

FBAnimationNode::~FBAnimationNode()
{
    mHolders.LeaveAll(this);
    orsdk::ForgetRecordSourceInTakes(this);
    Channel& channel = GetChannel();
    DeleteKeyBlock(channel.keys.load(std::memory_order_relaxed));
    channel.~Channel();
    DeleteKeyBlock(mAheadKeys);
    DeleteKeyBlock(mLeftKeys);
}

void* FBAnimationNode::operator new(std::size_t size)
{
    return orsdk::AdmitHostBlock(orsdk::node_slabs::Allocate(), size);
}

void FBAnimationNode::operator delete(void* node, std::size_t)
{
    if (!node) return;
    orsdk::ReleaseHostBlock();
    orsdk::node_slabs::Free(node);
}

bool FBAnimationNode::Is(int typeId) const { return typeId == FBAnimationNode::TypeInfo || FBComponent::Is(typeId); }

bool FBAnimationNode::KeyAddSlow(const FBAnimationKey& key)
{
    Channel& channel = GetChannel();
    std::lock_guard lock(mKeysMutex);
    const std::size_t count = channel.keyCount.load(std::memory_order_relaxed);
    FBAnimationKey* keys = channel.keys.load(std::memory_order_relaxed);
    FBAnimationKey* const end = keys + count;
    const FBAnimationKey* at = std::lower_bound(
        keys, end, key.mTime, [](const FBAnimationKey& existing, const FBTime& t) { return existing.mTime < t; });
    const std::size_t position = static_cast<std::size_t>(at - keys);
    // A key that changes what the block ahead holds a copy of is copied again.
    mAheadCopied = std::min(mAheadCopied, position);
    if (at != end && at->mTime == key.mTime) {
        keys[position] = key;
        return true;
    }
    if (count == channel.keyCapacity && !TakeRoomAhead(count)) {
        const std::size_t capacity = std::max(kFirstKeyBlock, 2 * std::size_t(channel.keyCapacity));
        auto* grown = NewKeyBlock(capacity);
        std::copy(keys, end, grown);
        DeleteKeyBlock(keys);
        channel.keys.store(grown, std::memory_order_relaxed);
        channel.keyCapacity = static_cast<std::uint32_t>(capacity);
        mResidentTo = count;
    }
    keys = channel.keys.load(std::memory_order_relaxed);
    std::copy_backward(keys + position, keys + count, keys + count + 1);
    keys[position] = key;
    channel.lastKeyTime = keys[count].mTime;
    channel.keyCount.store(count + 1, std::memory_order_release);
    return true;
}

bool FBAnimationNode::TakeRoomAhead(std::size_t count)
{
    Channel& channel = GetChannel();
    if (!mAheadKeys || mAheadCapacity <= count) return false;
    FBAnimationKey* const keys = channel.keys.load(std::memory_order_relaxed);
    std::copy(keys + mAheadCopied, keys + count, mAheadKeys + mAheadCopied);
    DeleteKeyBlock(mLeftKeys);  // null: MakeRoomAhead frees it before it prepares a block
    mLeftKeys = keys;
    channel.keys.store(std::exchange(mAheadKeys, nullptr), std::memory_order_relaxed);
    channel.keyCapacity = static_cast<std::uint32_t>(std::exchange(mAheadCapacity, 0));
    mAheadCopied = 0;
    mResidentTo = count;
    return true;
}

void FBAnimationNode::MakeRoomAhead()
{
    Channel& channel = GetChannel();
    FBAnimationKey* left = nullptr;
    std::size_t wanted = 0;
    {
        std::lock_guard lock(mKeysMutex);
        left = std::exchange(mLeftKeys, nullptr);
        if (mAheadCapacity <= channel.keyCapacity &&
            2 * channel.keyCount.load(std::memory_order_acquire) >= channel.keyCapacity)
            wanted = std::max(kFirstKeyBlock, 2 * std::size_t(channel.keyCapacity));
    }
    DeleteKeyBlock(left);
    // Allocated outside the lock, which a keying thread may be waiting for.
    FBAnimationKey* block = wanted ? NewKeyBlock(wanted) : nullptr;
    std::lock_guard lock(mKeysMutex);
    if (mAheadCapacity <= channel.keyCapacity) {  // none, or one a reserve made too small
        DeleteKeyBlock(std::exchange(mAheadKeys, nullptr));
        mAheadCapacity = 0;
        mAheadCopied = 0;
        if (wanted > channel.keyCapacity) {
            mAheadKeys = std::exchange(block, nullptr);
            mAheadCapacity = wanted;
        }
    }
    DeleteKeyBlock(block);  // unused: the curve grew meanwhile
    MakeNextKeysResident();
    if (!mAheadKeys) return;
    // The keys up to the published count stay as they are while the writer appends past it.
    const std::size_t count = channel.keyCount.load(std::memory_order_acquire);
    const FBAnimationKey* const keys = channel.keys.load(std::memory_order_relaxed);
    std::copy(keys + mAheadCopied, keys + count, mAheadKeys + mAheadCopied);
    mAheadCopied = count;
}

void FBAnimationNode::MakeNextKeysResident()
{
    // Once the writer is half-way through the stretch made resident last time: one system
    // call per kResidentAhead / 2 keys of a curve, none on an idle pass that finds it ahead.
    Channel& channel = GetChannel();
    const std::size_t count = channel.keyCount.load(std::memory_order_acquire);
    const std::size_t capacity = channel.keyCapacity;
    if (mResidentTo >= capacity || mResidentTo >= count + kResidentAhead / 2) return;
    const std::size_t to = std::min(capacity, count + kResidentAhead);
    MakeResident(channel.keys.load(std::memory_order_relaxed), std::max(mResidentTo, count), to);
    mResidentTo = to;
}

void FBAnimationNode::DropRoomAhead()
{
    std::lock_guard lock(mKeysMutex);
    DeleteKeyBlock(std::exchange(mAheadKeys, nullptr));
    DeleteKeyBlock(std::exchange(mLeftKeys, nullptr));
    mAheadCapacity = 0;
    mAheadCopied = 0;
}

void FBAnimationNode::SetAnimationToRecord(FBAnimationNode* target)
{
    GetChannel().recordTarget.store(target == this ? nullptr : target, std::memory_order_release);
}

void FBAnimationNode::SetBufferType(bool global) { mGlobal.store(global, std::memory_order_relaxed); }

bool FBAnimationNode::GetBufferType() const { return mGlobal.load(std::memory_order_relaxed); }

std::vector<FBAnimationKey> FBAnimationNode::GetKeys() const
{
    const Channel& channel = GetChannel();
    std::lock_guard lock(mKeysMutex);
    const FBAnimationKey* const keys = channel.keys.load(std::memory_order_relaxed);
    return {keys, keys + channel.keyCount.load(std::memory_order_acquire)};
}

int FBAnimationNode::GetKeyCount() const
{
    return static_cast<int>(GetChannel().keyCount.load(std::memory_order_acquire));
}

void FBAnimationNode::ReserveKeys(std::size_t count)
{
    Channel& channel = GetChannel();
    std::lock_guard lock(mKeysMutex);
    if (count <= channel.keyCapacity) return;
    auto* grown = NewKeyBlock(count);
    FBAnimationKey* const keys = channel.keys.load(std::memory_order_relaxed);
    std::copy(keys, keys + channel.keyCount.load(std::memory_order_relaxed), grown);
    DeleteKeyBlock(keys);
    channel.keys.store(grown, std::memory_order_relaxed);
    channel.keyCapacity = static_cast<std::uint32_t>(count);
    mResidentTo = channel.keyCount.load(std::memory_order_relaxed);
}

void FBAnimationNode::ClearKeys()
{
    Channel& channel = GetChannel();
    std::lock_guard lock(mKeysMutex);
    channel.keyCount.store(0, std::memory_order_release);
    mAheadCopied = 0;
}

}  // namespace ORSDK2019

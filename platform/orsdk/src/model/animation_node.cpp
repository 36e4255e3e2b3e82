#include "fbsdk/fbmodel.h"
#include "system/scene_access.h"

#include <algorithm>
#include <utility>

namespace ORSDK2019 {

FBAnimationNode::FBAnimationNode(int userId, const char* name, const char* dataType)
    : mUserId(userId), mDataType(dataType ? dataType : "")
{
    LongName = name ? name : "";
}

FBAnimationNode::~FBAnimationNode()
{
    mHolders.LeaveAll(this);
    orsdk::ForgetRecordSourceInTakes(this);
    delete[] mKeys.load(std::memory_order_relaxed);
    delete[] mAheadKeys;
    delete[] mLeftKeys;
}

bool FBAnimationNode::Is(int typeId) const { return typeId == FBAnimationNode::TypeInfo || FBComponent::Is(typeId); }

bool FBAnimationNode::KeyAddSlow(const FBAnimationKey& key)
{
    std::lock_guard lock(mKeysMutex);
    const std::size_t count = mKeyCount.load(std::memory_order_relaxed);
    FBAnimationKey* keys = mKeys.load(std::memory_order_relaxed);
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
    if (count == mKeyCapacity && !TakeRoomAhead(count)) {
        const std::size_t capacity = std::max(kFirstKeyBlock, 2 * std::size_t(mKeyCapacity));
        auto* grown = new FBAnimationKey[capacity];
        std::copy(keys, end, grown);
        delete[] keys;
        mKeys.store(grown, std::memory_order_relaxed);
        mKeyCapacity = static_cast<std::uint32_t>(capacity);
    }
    keys = mKeys.load(std::memory_order_relaxed);
    std::copy_backward(keys + position, keys + count, keys + count + 1);
    keys[position] = key;
    mLastKeyTime = keys[count].mTime;
    mKeyCount.store(count + 1, std::memory_order_release);
    return true;
}

bool FBAnimationNode::TakeRoomAhead(std::size_t count)
{
    if (!mAheadKeys || mAheadCapacity <= count) return false;
    FBAnimationKey* const keys = mKeys.load(std::memory_order_relaxed);
    std::copy(keys + mAheadCopied, keys + count, mAheadKeys + mAheadCopied);
    delete[] mLeftKeys;  // null: MakeRoomAhead frees it before it prepares a block
    mLeftKeys = keys;
    mKeys.store(std::exchange(mAheadKeys, nullptr), std::memory_order_relaxed);
    mKeyCapacity = static_cast<std::uint32_t>(std::exchange(mAheadCapacity, 0));
    mAheadCopied = 0;
    return true;
}

void FBAnimationNode::MakeRoomAhead()
{
    FBAnimationKey* left = nullptr;
    std::size_t wanted = 0;
    {
        std::lock_guard lock(mKeysMutex);
        left = std::exchange(mLeftKeys, nullptr);
        if (mAheadCapacity <= mKeyCapacity && 2 * mKeyCount.load(std::memory_order_acquire) >= mKeyCapacity)
            wanted = std::max(kFirstKeyBlock, 2 * std::size_t(mKeyCapacity));
    }
    delete[] left;
    // Allocated outside the lock, which a keying thread may be waiting for.
    FBAnimationKey* block = wanted ? new FBAnimationKey[wanted] : nullptr;
    std::lock_guard lock(mKeysMutex);
    if (mAheadCapacity <= mKeyCapacity) {  // none, or one a reserve made too small
        delete[] std::exchange(mAheadKeys, nullptr);
        mAheadCapacity = 0;
        mAheadCopied = 0;
        if (wanted > mKeyCapacity) {
            mAheadKeys = std::exchange(block, nullptr);
            mAheadCapacity = wanted;
        }
    }
    delete[] block;  // unused: the curve grew meanwhile
    if (!mAheadKeys) return;
    // The keys up to the published count stay as they are while the writer appends past it.
    const std::size_t count = mKeyCount.load(std::memory_order_acquire);
    const FBAnimationKey* const keys = mKeys.load(std::memory_order_relaxed);
    std::copy(keys + mAheadCopied, keys + count, mAheadKeys + mAheadCopied);
    mAheadCopied = count;
}

void FBAnimationNode::DropRoomAhead()
{
    std::lock_guard lock(mKeysMutex);
    delete[] std::exchange(mAheadKeys, nullptr);
    delete[] std::exchange(mLeftKeys, nullptr);
    mAheadCapacity = 0;
    mAheadCopied = 0;
}

void FBAnimationNode::SetAnimationToRecord(FBAnimationNode* target)
{
    mRecordTarget.store(target == this ? nullptr : target, std::memory_order_release);
}

void FBAnimationNode::SetBufferType(bool global) { mGlobal.store(global, std::memory_order_relaxed); }

bool FBAnimationNode::GetBufferType() const { return mGlobal.load(std::memory_order_relaxed); }

std::vector<FBAnimationKey> FBAnimationNode::GetKeys() const
{
    std::lock_guard lock(mKeysMutex);
    const FBAnimationKey* const keys = mKeys.load(std::memory_order_relaxed);
    return {keys, keys + mKeyCount.load(std::memory_order_acquire)};
}

int FBAnimationNode::GetKeyCount() const { return static_cast<int>(mKeyCount.load(std::memory_order_acquire)); }

void FBAnimationNode::ReserveKeys(std::size_t count)
{
    std::lock_guard lock(mKeysMutex);
    if (count <= mKeyCapacity) return;
    auto* grown = new FBAnimationKey[count];
    FBAnimationKey* const keys = mKeys.load(std::memory_order_relaxed);
    std::copy(keys, keys + mKeyCount.load(std::memory_order_relaxed), grown);
    delete[] keys;
    mKeys.store(grown, std::memory_order_relaxed);
    mKeyCapacity = static_cast<std::uint32_t>(count);
}

void FBAnimationNode::ClearKeys()
{
    std::lock_guard lock(mKeysMutex);
    mKeyCount.store(0, std::memory_order_release);
    mAheadCopied = 0;
}

}  // namespace ORSDK2019

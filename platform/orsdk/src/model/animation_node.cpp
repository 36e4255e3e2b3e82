#include "fbsdk/fbmodel.h"
#include "system/scene_access.h"

#include <algorithm>

namespace ORSDK2019 {

FBAnimationNode::FBAnimationNode(int userId, const char* name, const char* dataType)
    : mUserId(userId), mDataType(dataType ? dataType : "")
{
    LongName = name ? name : "";
}

FBAnimationNode::~FBAnimationNode()
{
    std::vector<FBPropertyListAnimationNode*> holders;
    {
        std::lock_guard lock(mHoldersMutex);
        holders = mHolders;
    }
    for (FBPropertyListAnimationNode* holder : holders) holder->Remove(this);
    orsdk::ForgetRecordSourceInTakes(this);
    delete[] mKeys;
}

bool FBAnimationNode::Is(int typeId) const
{
    return typeId == FBAnimationNode::TypeInfo || FBComponent::Is(typeId);
}

bool FBAnimationNode::WriteData(const double* data, FBEvaluateInfo*)
{
    if (!data) return false;
    const std::uint32_t version = mValueVersion.load(std::memory_order_relaxed);
    mValueVersion.store(version + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (int i = 0; i < 3; ++i) mValue[i].store(data[i], std::memory_order_relaxed);
    mValueVersion.store(version + 2, std::memory_order_release);
    return true;
}

bool FBAnimationNode::ReadData(double* data, FBEvaluateInfo*) const
{
    if (!data) return false;
    for (;;) {
        const std::uint32_t before = mValueVersion.load(std::memory_order_acquire);
        if (before & 1u) continue;  // a write is under way on another thread
        for (int i = 0; i < 3; ++i) data[i] = mValue[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (mValueVersion.load(std::memory_order_relaxed) == before) return true;
    }
}

bool FBAnimationNode::KeyAdd(const FBTime& time, const double* data, FBInterpolation interpolation,
                             FBTangentMode tangentMode)
{
    if (!data) return false;
    const FBAnimationKey key{time, {data[0], data[1], data[2]}, interpolation, tangentMode};
    // Recording appends in time order: into the block's free end, which no reader looks at
    // until the count says so.
    const std::size_t count = mKeyCount.load(std::memory_order_relaxed);
    if (count < mKeyCapacity && (count == 0 || mKeys[count - 1].mTime < time)) {
        mKeys[count] = key;
        mKeyCount.store(count + 1, std::memory_order_release);
        return true;
    }
    return KeyAddSlow(key);
}

bool FBAnimationNode::KeyAddSlow(const FBAnimationKey& key)
{
    std::lock_guard lock(mKeysMutex);
    const std::size_t count = mKeyCount.load(std::memory_order_relaxed);
    FBAnimationKey* const end = mKeys + count;
    FBAnimationKey* at = std::lower_bound(mKeys, end, key.mTime,
                                          [](const FBAnimationKey& existing, const FBTime& t) { return existing.mTime < t; });
    if (at != end && at->mTime == key.mTime) {
        *at = key;
        return true;
    }
    if (count == mKeyCapacity) {
        const std::size_t capacity = std::max<std::size_t>(16, 2 * mKeyCapacity);
        auto* grown = new FBAnimationKey[capacity];
        std::copy(mKeys, end, grown);
        at = grown + (at - mKeys);
        delete[] mKeys;
        mKeys = grown;
        mKeyCapacity = capacity;
    }
    std::copy_backward(at, mKeys + count, mKeys + count + 1);
    *at = key;
    mKeyCount.store(count + 1, std::memory_order_release);
    return true;
}

FBAnimationNode* FBAnimationNode::GetAnimationToRecord() const
{
    return mRecordTarget.load(std::memory_order_acquire);
}

void FBAnimationNode::SetAnimationToRecord(FBAnimationNode* target)
{
    mRecordTarget.store(target == this ? nullptr : target, std::memory_order_release);
}

void FBAnimationNode::SetBufferType(bool global)
{
    mGlobal.store(global, std::memory_order_relaxed);
}

bool FBAnimationNode::GetBufferType() const
{
    return mGlobal.load(std::memory_order_relaxed);
}

std::vector<FBAnimationKey> FBAnimationNode::GetKeys() const
{
    std::lock_guard lock(mKeysMutex);
    return {mKeys, mKeys + mKeyCount.load(std::memory_order_acquire)};
}

int FBAnimationNode::GetKeyCount() const
{
    return static_cast<int>(mKeyCount.load(std::memory_order_acquire));
}

void FBAnimationNode::ReserveKeys(std::size_t count)
{
    std::lock_guard lock(mKeysMutex);
    if (count <= mKeyCapacity) return;
    auto* grown = new FBAnimationKey[count];
    std::copy(mKeys, mKeys + mKeyCount.load(std::memory_order_relaxed), grown);
    delete[] mKeys;
    mKeys = grown;
    mKeyCapacity = count;
}

void FBAnimationNode::ClearKeys()
{
    std::lock_guard lock(mKeysMutex);
    mKeyCount.store(0, std::memory_order_release);
}

void FBAnimationNode::AddHolder(FBPropertyListAnimationNode* list)
{
    std::lock_guard lock(mHoldersMutex);
    mHolders.push_back(list);
}

void FBAnimationNode::RemoveHolder(FBPropertyListAnimationNode* list)
{
    std::lock_guard lock(mHoldersMutex);
    if (auto found = std::find(mHolders.begin(), mHolders.end(), list); found != mHolders.end()) mHolders.erase(found);
}

}  // namespace ORSDK2019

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
}

bool FBAnimationNode::Is(int typeId) const
{
    return typeId == FBAnimationNode::TypeInfo || FBComponent::Is(typeId);
}

bool FBAnimationNode::WriteData(const double* data, FBEvaluateInfo*)
{
    if (!data) return false;
    std::lock_guard lock(mMutex);
    std::copy(data, data + 3, mValue);
    return true;
}

bool FBAnimationNode::ReadData(double* data, FBEvaluateInfo*) const
{
    if (!data) return false;
    std::lock_guard lock(mMutex);
    std::copy(mValue, mValue + 3, data);
    return true;
}

bool FBAnimationNode::KeyAdd(const FBTime& time, const double* data, FBInterpolation interpolation,
                             FBTangentMode tangentMode)
{
    if (!data) return false;
    FBAnimationKey key{time, {data[0], data[1], data[2]}, interpolation, tangentMode};
    std::lock_guard lock(mMutex);
    // Recording appends in time order, so the end is checked first.
    if (mKeys.empty() || mKeys.back().mTime < time) {
        mKeys.push_back(key);
        return true;
    }
    auto at = std::lower_bound(mKeys.begin(), mKeys.end(), time,
                               [](const FBAnimationKey& existing, const FBTime& t) { return existing.mTime < t; });
    if (at != mKeys.end() && at->mTime == time)
        *at = key;
    else
        mKeys.insert(at, key);
    return true;
}

FBAnimationNode* FBAnimationNode::GetAnimationToRecord() const
{
    std::lock_guard lock(mMutex);
    return mRecordTarget;
}

void FBAnimationNode::SetAnimationToRecord(FBAnimationNode* target)
{
    std::lock_guard lock(mMutex);
    mRecordTarget = target == this ? nullptr : target;
}

void FBAnimationNode::SetBufferType(bool global)
{
    std::lock_guard lock(mMutex);
    mGlobal = global;
}

bool FBAnimationNode::GetBufferType() const
{
    std::lock_guard lock(mMutex);
    return mGlobal;
}

std::vector<FBAnimationKey> FBAnimationNode::GetKeys() const
{
    std::lock_guard lock(mMutex);
    return mKeys;
}

int FBAnimationNode::GetKeyCount() const
{
    std::lock_guard lock(mMutex);
    return static_cast<int>(mKeys.size());
}

void FBAnimationNode::ReserveKeys(std::size_t count)
{
    std::lock_guard lock(mMutex);
    mKeys.reserve(count);
}

void FBAnimationNode::ClearKeys()
{
    std::lock_guard lock(mMutex);
    mKeys.clear();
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

#include "fbsdk/fbdevice.h"

#include <algorithm>

namespace ORSDK2019 {

FBBox::FBBox(const char* name, HIObject object) : FBComponent(object) { LongName = name ? name : ""; }

FBBox::~FBBox()
{
    std::list<FBAnimationNode*> nodes;
    {
        std::lock_guard lock(mNodesMutex);
        nodes.swap(mOutNodes);
        mOutNodePlaces.clear();
    }
    for (FBAnimationNode* node : nodes) node->FBDelete();
}

bool FBBox::Is(int typeId) const { return typeId == FBBox::TypeInfo || FBComponent::Is(typeId); }

FBAnimationNode* FBBox::CreateOutNode(int userId, const char* name, const char* dataType)
{
    auto* node = new FBAnimationNode(userId, name, dataType);
    node->mOwner = this;
    std::lock_guard lock(mNodesMutex);
    mOutNodePlaces[node] = mOutNodes.insert(mOutNodes.end(), node);
    return node;
}

bool FBBox::AnimationNodeDestroy(FBAnimationNode* node)
{
    {
        std::lock_guard lock(mNodesMutex);
        const auto found = mOutNodePlaces.find(node);
        if (found == mOutNodePlaces.end()) return false;
        mOutNodes.erase(found->second);
        mOutNodePlaces.erase(found);
    }
    node->FBDelete();
    return true;
}

std::vector<FBAnimationNode*> FBBox::AnimationNodesOut() const
{
    std::lock_guard lock(mNodesMutex);
    return {mOutNodes.begin(), mOutNodes.end()};
}

FBAnimationNode* FBBox::FirstAnimationNodeOut() const
{
    std::lock_guard lock(mNodesMutex);
    return mOutNodes.empty() ? nullptr : mOutNodes.front();
}

}  // namespace ORSDK2019

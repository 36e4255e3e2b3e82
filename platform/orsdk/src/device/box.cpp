#include "fbsdk/fbdevice.h"

#include <algorithm>

namespace ORSDK2019 {

FBBox::FBBox(const char* name, HIObject object) : FBComponent(object)
{
    LongName = name ? name : "";
}

FBBox::~FBBox()
{
    std::vector<FBAnimationNode*> nodes;
    {
        std::lock_guard lock(mNodesMutex);
        nodes.swap(mOutNodes);
    }
    for (FBAnimationNode* node : nodes) node->FBDelete();
}

bool FBBox::Is(int typeId) const
{
    return typeId == FBBox::TypeInfo || FBComponent::Is(typeId);
}

FBAnimationNode* FBBox::CreateOutNode(int userId, const char* name, const char* dataType)
{
    auto* node = new FBAnimationNode(userId, name, dataType);
    node->mOwner = this;
    std::lock_guard lock(mNodesMutex);
    mOutNodes.push_back(node);
    return node;
}

bool FBBox::AnimationNodeDestroy(FBAnimationNode* node)
{
    {
        std::lock_guard lock(mNodesMutex);
        auto found = std::find(mOutNodes.begin(), mOutNodes.end(), node);
        if (found == mOutNodes.end()) return false;
        mOutNodes.erase(found);
    }
    node->FBDelete();
    return true;
}

std::vector<FBAnimationNode*> FBBox::AnimationNodesOut() const
{
    std::lock_guard lock(mNodesMutex);
    return mOutNodes;
}

}  // namespace ORSDK2019

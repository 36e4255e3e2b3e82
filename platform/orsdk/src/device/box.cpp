/*
 * Owns a box's output animation nodes: creates them, hands them out in creation order and deletes
 * them singly or with the box. mOutNodes holds the order and may contain nulls left by removals,
 * while mOutNodePlaces maps each live node to its index there, so a removal need not search or
 * shift the list. mFirstOutNode skips leading nulls. All three change together under mNodesMutex.
 */
#include "fbsdk/fbdevice.h"

#include <algorithm>

namespace ORSDK2019 {

FBBox::FBBox(const char* name, HIObject object) : FBComponent(object) { LongName = name ? name : ""; }

FBBox::~FBBox()
{
    // The list is emptied under the lock, but the nodes are deleted after it is released.
    std::vector<FBAnimationNode*> nodes;
    {
        std::lock_guard lock(mNodesMutex);
        nodes.swap(mOutNodes);
        mOutNodePlaces.Clear();
        mFirstOutNode = 0;
    }
    for (FBAnimationNode* node : nodes)
        if (node) node->FBDelete();
}

bool FBBox::Is(int typeId) const { return typeId == FBBox::TypeInfo || FBComponent::Is(typeId); }

FBAnimationNode* FBBox::CreateOutNode(int userId, const char* name, const char* dataType)
{
    auto* node = new FBAnimationNode(userId, name, dataType);
    node->mOwner = this;
    std::lock_guard lock(mNodesMutex);
    // The size before the push is the index the node is about to get.
    mOutNodePlaces.Insert(node, mOutNodes.size());
    mOutNodes.push_back(node);
    return node;
}

bool FBBox::AnimationNodeDestroy(FBAnimationNode* node)
{
    {
        std::lock_guard lock(mNodesMutex);
        const std::size_t* place = mOutNodePlaces.Find(node);
        if (!place) return false;
        mOutNodes[*place] = nullptr;
        mOutNodePlaces.Erase(node);
        // A device cleaning up from the last node leaves no nulls; from the first, the first
        // index moves on and the nulls go at the next squeeze.
        while (!mOutNodes.empty() && !mOutNodes.back()) mOutNodes.pop_back();
        while (mFirstOutNode < mOutNodes.size() && !mOutNodes[mFirstOutNode]) ++mFirstOutNode;
        // Squeezing waits until nulls outnumber live nodes: with 3 live, 6 slots stay and 7 are
        // compacted.
        if (mOutNodes.size() == 0) mFirstOutNode = 0;
        else if (mOutNodes.size() > 2 * mOutNodePlaces.Size()) CompactOutNodesLocked();
    }
    node->FBDelete();
    return true;
}

// Needs mNodesMutex held. Order is kept, and the places are rewritten because erasing nulls shifts
// the nodes behind them.
void FBBox::CompactOutNodesLocked()
{
    std::erase(mOutNodes, nullptr);
    for (std::size_t i = 0; i < mOutNodes.size(); ++i) *mOutNodePlaces.Find(mOutNodes[i]) = i;
    mFirstOutNode = 0;
}

std::vector<FBAnimationNode*> FBBox::AnimationNodesOut() const
{
    std::lock_guard lock(mNodesMutex);
    std::vector<FBAnimationNode*> nodes;
    nodes.reserve(mOutNodePlaces.Size());
    for (std::size_t i = mFirstOutNode; i < mOutNodes.size(); ++i)
        if (mOutNodes[i]) nodes.push_back(mOutNodes[i]);
    return nodes;
}

FBAnimationNode* FBBox::FirstAnimationNodeOut() const
{
    std::lock_guard lock(mNodesMutex);
    return mFirstOutNode < mOutNodes.size() ? mOutNodes[mFirstOutNode] : nullptr;
}

}  // namespace ORSDK2019

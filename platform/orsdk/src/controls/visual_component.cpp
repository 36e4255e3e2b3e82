// Visual components and the string lists that list and tab controls hold.
#include "fbsdk/fbcontrols.h"

namespace ORSDK2019 {

// Gives visual components their type test and implements a string list that pairs each text with
// an integer reference. An index is a position in the list, so those Add returned mean nothing
// after Clear; each list operation takes the list's mutex.
FBVisualComponent::FBVisualComponent() : FBComponent(nullptr) {}

bool FBVisualComponent::Is(int typeId) const
{
    return typeId == FBVisualComponent::TypeInfo || FBComponent::Is(typeId);
}

int FBPropertyStringList::Add(const char* text, std::intptr_t reference)
{
    std::lock_guard lock(mMutex);
    // Null text is stored as an empty string, so the entry still takes an index.
    mItems.emplace_back(text ? text : "", reference);
    return static_cast<int>(mItems.size()) - 1;
}

int FBPropertyStringList::GetCount() const
{
    std::lock_guard lock(mMutex);
    return static_cast<int>(mItems.size());
}

FBString FBPropertyStringList::GetAt(int index) const
{
    std::lock_guard lock(mMutex);
    if (index < 0 || index >= static_cast<int>(mItems.size())) return {};
    return FBString(mItems[static_cast<std::size_t>(index)].first);
}

std::intptr_t FBPropertyStringList::GetReferenceAt(int index) const
{
    std::lock_guard lock(mMutex);
    // An index out of range gives 0, which a stored reference may equal too; GetCount tells them
    // apart.
    if (index < 0 || index >= static_cast<int>(mItems.size())) return 0;
    return mItems[static_cast<std::size_t>(index)].second;
}

void FBPropertyStringList::Clear()
{
    std::lock_guard lock(mMutex);
    mItems.clear();
}

}  // namespace ORSDK2019

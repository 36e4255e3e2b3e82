/*
 * Sets up a template whose child and animation node lists report back to their entries: an entry
 * joining a list records that list as a holder, and drops it again on leaving. The bound model is
 * tracked through a filing, so that deleting the model clears the property.
 */
#include "fbsdk/fbmodel.h"
#include "model/model_references.h"
#include "orsdk_host/host_side.h"

namespace ORSDK2019 {

FBModelTemplate::FBModelTemplate(const char* prefix, const char* name, FBModelTemplateStyle style)
{
    LongName = name ? name : "";
    Prefix = prefix ? prefix : "";
    Style = style;
    TrackMembership(Children);
    orsdk_host::HostSide::SetHooks(
        AnimationNodes,
        [this](FBAnimationNode* node) {
            node->AddHolder(&AnimationNodes);
            return true;
        },
        [this](FBAnimationNode* node) { node->RemoveHolder(&AnimationNodes); });
    orsdk::TrackModelReference(&Model, &mModelFiling);
}

FBModelTemplate::~FBModelTemplate()
{
    // Untracked first, so that the change hook on Model is gone before the filing it uses dies.
    // The lists are emptied while their hooks' targets still exist.
    orsdk::UntrackModelReference(&mModelFiling);
    AnimationNodes.RemoveAll();
    Children.RemoveAll();
    mHolders.LeaveAll(this);
}

bool FBModelTemplate::Is(int typeId) const { return typeId == FBModelTemplate::TypeInfo || FBComponent::Is(typeId); }

void FBModelTemplate::TrackMembership(FBPropertyListModelTemplate& list)
{
    FBPropertyListModelTemplate* holder = &list;
    orsdk_host::HostSide::SetHooks(
        list,
        [holder](FBModelTemplate* entry) {
            // A template in its own child list would make the tree endless.
            if (&entry->Children == holder) return false;
            entry->AddHolder(holder);
            return true;
        },
        [holder](FBModelTemplate* entry) { entry->RemoveHolder(holder); });
}

}  // namespace ORSDK2019

// Taking the device's objects out of the scene again: characters whose subjects the server
// no longer streams, and at shutdown the created root models and the whole template tree.
// Host objects are deleted deepest first and, within one parent, last child first.
#include "device/optical_device.h"

#include "reader/data_reader.h"
#include "reader/scene_records.h"

#include <algorithm>
#include <vector>

using namespace ORSDK2019;

namespace {

void DeleteNamespaceIfPresent(FBSystem& system, const std::string& name)
{
    FBScene* scene = system.Scene;
    if (scene && scene->NamespaceExist(name.c_str())) scene->NamespaceDelete(name.c_str());
}

}  // namespace

void TrelmSimpleDeviceOptical::DeleteModelChildren(FBModel* model)
{
    if (!model) return;
    // Depth first with a stack of its own, so a chain of thousands of skeletons needs no
    // deep call stack: each model's children, last first, then the model itself.
    struct Level {
        FBModel* model;
        int next;  // index of the next child to delete, counting down
    };
    std::vector<Level> stack{{model, model->Children.GetCount() - 1}};
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next < 0) {
            FBModel* emptied = level.model;
            emptied->Children.RemoveAll();
            stack.pop_back();
            if (!stack.empty()) emptied->FBDelete();
            continue;
        }
        FBModel* child = level.model->Children[level.next--];
        if (child) stack.push_back({child, child->Children.GetCount() - 1});
    }
}

void TrelmSimpleDeviceOptical::UnbindTemplateTree(FBModelTemplate* modelTemplate)
{
    if (!modelTemplate) return;
    for (int i = modelTemplate->Children.GetCount() - 1; i >= 0; --i) UnbindTemplateTree(modelTemplate->Children[i]);
    modelTemplate->Model = nullptr;
}

void TrelmSimpleDeviceOptical::RemoveUnusedCharacters()
{
    os::TimedLock templateLock(mTemplateMutex, kLockWaitMs);
    if (!templateLock.Owns() || !mModelBound || !mRootTemplate || !mDataReader) return;
    FBModel* root = mRootTemplate->Model;
    if (!root) return;

    // Compare against one consistent copy of the subject list; holding the reader's data
    // lock through the deletions would stall frame sampling.
    std::vector<std::string> subjectsInUse;
    if (auto dataLock = mDataReader->LockData(); dataLock.Owns()) subjectsInUse = mDataReader->mSubjectNames;
    else return;  // without the list every character would look unused

    for (int i = root->Children.GetCount() - 1; i >= 0; --i) {
        FBModel* group = root->Children[i];
        if (!group) continue;
        const std::string name = group->LongName.Get().str();
        if (IsUnlabeledName(name)) continue;
        const std::string subject = NamespaceOf(name);
        const auto found = mSubjectTemplates.find(subject);
        if (found == mSubjectTemplates.end() || !found->second) continue;
        // A namespace is no proof of ownership: a user's own "Beta:Prop" shares Beta's. Only
        // the group model the subject's template is bound to is the character.
        if (found->second->Model.Get() != group) continue;
        if (std::find(subjectsInUse.begin(), subjectsInUse.end(), subject) != subjectsInUse.end()) continue;

        FBModelTemplate* subjectTemplate = found->second;
        UnbindTemplateTree(subjectTemplate);
        DeleteModelChildren(group);
        group->FBDelete();
        RemoveSubjectTemplate(subjectTemplate);
        DeleteNamespaceIfPresent(mSystem, subject);
    }
}

void TrelmSimpleDeviceOptical::DeleteCreatedModels()
{
    os::TimedLock lock(mTemplateMutex, kLockWaitMs);
    if (!lock.Owns() || !mRootTemplate) return;

    FBArrayTemplate<FBModel*> bindingRoots;
    ModelBindingRootsList(bindingRoots);
    std::vector<std::string> namespaces;
    // A created model that is no longer a binding root may be gone already: compare its
    // pointer only, and touch only the ones the host still lists.
    for (FBModel* model : mCreatedModels) {
        if (bindingRoots.Find(model) < 0) continue;
        namespaces.push_back(NamespaceOf(model->LongName.Get().str()));
        DeleteModelChildren(model);
        model->FBDelete();
    }
    mCreatedModels.clear();
    for (const std::string& name : namespaces) DeleteNamespaceIfPresent(mSystem, name);
}

void TrelmSimpleDeviceOptical::DestroyTemplateTree()
{
    os::TimedLock lock(mTemplateMutex, kLockWaitMs);
    if (!lock.Owns() || !mRootTemplate) return;

    const TemplateMap* const templateMaps[] = {&mSegmentTemplates, &mMarkerTemplates, &mSubjectTemplates};
    for (const TemplateMap* map : templateMaps)
        for (const auto& [key, modelTemplate] : *map)
            if (modelTemplate) modelTemplate->Children.RemoveAll();
    mRootTemplate->Children.RemoveAll();

    for (const TemplateMap* map : templateMaps)
        for (const auto& [key, modelTemplate] : *map)
            if (modelTemplate) modelTemplate->AnimationNodes.RemoveAll();
    mRootTemplate->AnimationNodes.RemoveAll();

    for (NodeMap* map : {&mSegmentTranslationNodes, &mSegmentRotationNodes, &mMarkerTranslationNodes}) {
        for (const auto& [key, node] : *map)
            if (node) AnimationNodeDestroy(node);
        map->clear();
    }
    InvalidateNodeLayout();

    for (TemplateMap* map : {&mSegmentTemplates, &mMarkerTemplates, &mSubjectTemplates}) {
        for (const auto& [key, modelTemplate] : *map)
            if (modelTemplate) modelTemplate->FBDelete();
        map->clear();
    }

    // Remove the list entry that holds the root: if the list changed since the root was
    // added, the stored index may name another template.
    if (mRootTemplateIndex >= 0 && ModelTemplate[mRootTemplateIndex] == mRootTemplate)
        ModelTemplate.RemoveAt(mRootTemplateIndex);
    else ModelTemplate.Remove(mRootTemplate);
    mRootTemplate->FBDelete();
    mRootTemplate = nullptr;
    mRootTemplateIndex = -1;
}

/*
 * Files each model in two intrusive lists whose links live in its mSceneFiling: one of the whole
 * scene in the order of adding, and one per distinct name, reached through mModelsByName. AddModel
 * links a model into both, NoteName moves it to another name's list after a rename, and
 * RemoveModel unlinks it; mMutex guards the links, the maps and the count. Namespaces are gathered
 * from the names as they are filed or noted, and stay listed after their last model has gone until
 * NamespaceDelete drops them. ClearScene empties the one scene, which CurrentScene makes on first
 * use.
 */
#include "fbsdk/fbmodel.h"
#include "fbsdk/fbsystem.h"
#include "orsdk_host/host_side.h"
#include "orsdk_host/host_system.h"
#include "system/scene_access.h"

#include <algorithm>

namespace ORSDK2019 {
namespace {

// The text before the first ':', or empty when there is none.
std::string NamespaceOf(const std::string& name)
{
    // Only the first ':' counts: "Alpha:Beta:Hip" gives "Alpha", while ":Hip" gives the empty text
    // just as "Hip" does.
    const auto colon = name.find(':');
    return colon == std::string::npos ? std::string() : name.substr(0, colon);
}

}  // namespace

FBScene::FBScene() { LongName = "Scene"; }

bool FBScene::Is(int typeId) const { return typeId == FBScene::TypeInfo || FBComponent::Is(typeId); }

bool FBScene::NamespaceExist(const char* name) const
{
    if (!name) return false;
    std::lock_guard lock(mMutex);
    return mNamespaces.count(name) != 0;
}

// Drops the namespace but keeps its models, which only lose the prefix: deleting "Alpha" turns
// "Alpha:Hip" into "Hip" and "Alpha:Beta:Hip" into "Beta:Hip". False for null and for a namespace
// that is not listed.
bool FBScene::NamespaceDelete(const char* name)
{
    if (!name) return false;
    // With the ':' included, "Alpha" does not catch a model of "Alphabet:".
    const std::string prefix = std::string(name) + ":";
    std::vector<FBModel*> members;
    {
        std::lock_guard lock(mMutex);
        if (mNamespaces.erase(name) == 0) return false;
        for (FBModel* model = mFirstModel; model; model = model->mSceneFiling.next)
            if (model->mSceneFiling.name->starts_with(prefix)) members.push_back(model);
    }
    // Renamed outside the lock: a model's rename notes its new name with this scene.
    for (FBModel* model : members) model->LongName = model->LongName.Get().str().substr(prefix.size());
    return true;
}

// A snapshot in the order of adding. The lock covers only the copying, so the caller must see to
// it that the models outlive their use of the pointers.
std::vector<FBModel*> FBScene::GetModels() const
{
    std::lock_guard lock(mMutex);
    std::vector<FBModel*> models;
    models.reserve(mModelCount);
    for (FBModel* model = mFirstModel; model; model = model->mSceneFiling.next) models.push_back(model);
    return models;
}

// Several models may share a name; the one added earliest is returned, because each name's list is
// kept in the order of adding.
FBModel* FBScene::FindModel(const std::string& labelName) const
{
    std::lock_guard lock(mMutex);
    const auto named = mModelsByName.find(labelName);
    return named == mModelsByName.end() ? nullptr : named->second.first;
}

std::vector<std::string> FBScene::GetNamespaces() const
{
    std::lock_guard lock(mMutex);
    return {mNamespaces.begin(), mNamespaces.end()};
}

void FBScene::AddModel(FBModel* model)
{
    std::string name = model->LongName.Get().str();
    const std::string space = NamespaceOf(name);
    std::lock_guard lock(mMutex);
    FBModel::SceneFiling& filing = model->mSceneFiling;
    // Given once per adding and kept through renames, so that FileNameLocked can put a renamed
    // model back in its place by age.
    filing.order = mNextOrder++;
    filing.previous = mLastModel;
    filing.next = nullptr;
    (mLastModel ? mLastModel->mSceneFiling.next : mFirstModel) = model;
    mLastModel = model;
    ++mModelCount;
    FileNameLocked(model, std::move(name));
    filing.filed = true;
    if (!space.empty()) mNamespaces.insert(space);
}

void FBScene::RemoveModel(FBModel* model)
{
    std::lock_guard lock(mMutex);
    FBModel::SceneFiling& filing = model->mSceneFiling;
    // A model that was never filed, or has already been removed, has no links to undo.
    if (!filing.filed) return;
    (filing.previous ? filing.previous->mSceneFiling.next : mFirstModel) = filing.next;
    (filing.next ? filing.next->mSceneFiling.previous : mLastModel) = filing.previous;
    filing.previous = filing.next = nullptr;
    --mModelCount;
    UnfileNameLocked(model);
    filing.filed = false;
}

// Refiles a model under its present name. The new namespace is noted even for a model that is not
// filed yet; the old one stays listed.
void FBScene::NoteName(FBModel* model)
{
    std::string name = model->LongName.Get().str();
    const std::string space = NamespaceOf(name);
    std::lock_guard lock(mMutex);
    if (!space.empty()) mNamespaces.insert(space);
    const FBModel::SceneFiling& filing = model->mSceneFiling;
    // The filed flag has to be tested first: filing.name is null while the model is not filed.
    if (!filing.filed || *filing.name == name) return;  // not filed yet, or unchanged
    UnfileNameLocked(model);
    FileNameLocked(model, std::move(name));
}

// The caller holds mMutex, and the model is in no name list. If "Hip" lists the models of order 1
// and 5, one of order 3 renamed to "Hip" walks back past 5, stops at 1 and is linked between them.
void FBScene::FileNameLocked(FBModel* model, std::string name)
{
    FBModel::SceneFiling& filing = model->mSceneFiling;
    const auto named = mModelsByName.try_emplace(std::move(name)).first;
    // Points at the map's own key, not at a copy, so it holds only while the entry exists;
    // UnfileNameLocked erases the entry once its last model has left.
    filing.name = &named->first;
    Named& models = named->second;
    // After the last model of the name made before it: a new model goes last at once.
    FBModel* before = models.last;
    while (before && before->mSceneFiling.order > filing.order) before = before->mSceneFiling.previousNamed;
    filing.previousNamed = before;
    filing.nextNamed = before ? before->mSceneFiling.nextNamed : models.first;
    (before ? before->mSceneFiling.nextNamed : models.first) = model;
    (filing.nextNamed ? filing.nextNamed->mSceneFiling.previousNamed : models.last) = model;
}

// The caller holds mMutex, and the model is filed under a name.
void FBScene::UnfileNameLocked(FBModel* model)
{
    FBModel::SceneFiling& filing = model->mSceneFiling;
    const auto named = mModelsByName.find(*filing.name);
    Named& models = named->second;
    (filing.previousNamed ? filing.previousNamed->mSceneFiling.nextNamed : models.first) = filing.nextNamed;
    (filing.nextNamed ? filing.nextNamed->mSceneFiling.previousNamed : models.last) = filing.previousNamed;
    filing.previousNamed = filing.nextNamed = nullptr;
    // Cleared before the erase below, which may destroy the text it points to.
    filing.name = nullptr;
    if (!models.first) mModelsByName.erase(named);
}

}  // namespace ORSDK2019

namespace orsdk {

ORSDK2019::FBScene& CurrentScene()
{
    // Never destroyed: models that live until the process ends still leave it.
    static auto* scene = new ORSDK2019::FBScene;
    return *scene;
}

}  // namespace orsdk

namespace orsdk_host {

void ClearScene()
{
    ORSDK2019::FBScene& scene = orsdk::CurrentScene();
    // Each deletion takes only that model out (its children stay for their own turn), so
    // the snapshot stays valid throughout.
    std::vector<ORSDK2019::FBModel*> models = orsdk_host::HostSide::GetModels(scene);
    // The model added last is deleted first.
    std::reverse(models.begin(), models.end());
    for (ORSDK2019::FBModel* model : models) model->FBDelete();
    // Namespaces outlive their models, so they have to be dropped one by one.
    for (const std::string& space : orsdk_host::HostSide::GetNamespaces(scene)) scene.NamespaceDelete(space.c_str());
}

}  // namespace orsdk_host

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

bool FBScene::NamespaceDelete(const char* name)
{
    if (!name) return false;
    const std::string prefix = std::string(name) + ":";
    std::vector<FBModel*> members;
    {
        std::lock_guard lock(mMutex);
        if (mNamespaces.erase(name) == 0) return false;
        for (const auto& [order, model] : mModels)
            if (mEntries.at(model).name.starts_with(prefix)) members.push_back(model);
    }
    // Renamed outside the lock: a model's rename notes its new name with this scene.
    for (FBModel* model : members) model->LongName = model->LongName.Get().str().substr(prefix.size());
    return true;
}

std::vector<FBModel*> FBScene::GetModels() const
{
    std::lock_guard lock(mMutex);
    std::vector<FBModel*> models;
    models.reserve(mModels.size());
    for (const auto& [order, model] : mModels) models.push_back(model);
    return models;
}

FBModel* FBScene::FindModel(const std::string& labelName) const
{
    std::lock_guard lock(mMutex);
    const auto named = mModelsByName.find(labelName);
    return named == mModelsByName.end() || named->second.empty() ? nullptr : named->second.begin()->second;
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
    const std::uint64_t order = mNextOrder++;
    // The newest order is the greatest: both go in at the end, without a search.
    mModels.emplace_hint(mModels.end(), order, model);
    auto& named = mModelsByName[name];
    named.emplace_hint(named.end(), order, model);
    mEntries[model] = {order, std::move(name)};
    if (!space.empty()) mNamespaces.insert(space);
}

void FBScene::RemoveModel(FBModel* model)
{
    std::lock_guard lock(mMutex);
    const auto entry = mEntries.find(model);
    if (entry == mEntries.end()) return;
    mModels.erase(entry->second.order);
    if (const auto named = mModelsByName.find(entry->second.name); named != mModelsByName.end()) {
        named->second.erase(entry->second.order);
        if (named->second.empty()) mModelsByName.erase(named);
    }
    mEntries.erase(entry);
}

void FBScene::NoteName(FBModel* model)
{
    std::string name = model->LongName.Get().str();
    const std::string space = NamespaceOf(name);
    std::lock_guard lock(mMutex);
    if (!space.empty()) mNamespaces.insert(space);
    const auto entry = mEntries.find(model);
    if (entry == mEntries.end() || entry->second.name == name) return;  // not filed yet, or unchanged
    const std::uint64_t order = entry->second.order;
    if (const auto named = mModelsByName.find(entry->second.name); named != mModelsByName.end()) {
        named->second.erase(order);
        if (named->second.empty()) mModelsByName.erase(named);
    }
    mModelsByName[name].emplace(order, model);
    entry->second.name = std::move(name);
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
    std::reverse(models.begin(), models.end());
    for (ORSDK2019::FBModel* model : models) model->FBDelete();
    for (const std::string& space : orsdk_host::HostSide::GetNamespaces(scene)) scene.NamespaceDelete(space.c_str());
}

}  // namespace orsdk_host

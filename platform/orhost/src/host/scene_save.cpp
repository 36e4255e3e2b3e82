// Saving the live scene as a scene document.
#include "orhost/host.h"
#include "orhost/scene_file.h"

#include "host_bridge.h"
#include "orhost/host_system.h"
#include "host_state.h"
#include "scene_names.h"

#include <map>

namespace orhost {

using namespace ORSDK2019;

namespace {

SceneModel ToDocument(FBModel* model)
{
    SceneModel saved;
    saved.name = model->LongName.Get().str();
    saved.className = model->ClassName();
    saved.show = model->Show;
    if (auto* marker = dynamic_cast<FBModelMarker*>(model)) {
        const FBColor color = marker->Color;
        saved.color = {color[0], color[1], color[2]};
    }
    saved.shading = static_cast<int>(model->ShadingMode.Get());
    const FBVector3d translation = model->Translation;
    const FBVector3d rotation = model->Rotation;
    saved.translation = {translation[0], translation[1], translation[2]};
    saved.rotation = {rotation[0], rotation[1], rotation[2]};
    for (FBModel* child : model->Children.Snapshot()) saved.children.push_back(ToDocument(child));
    return saved;
}

void AddBindingsBelow(FBModelTemplate* parent, std::vector<SceneTemplateBinding>& bindings)
{
    for (FBModelTemplate* child : parent->Children.Snapshot()) {
        if (FBModel* model = child->Model.Get())
            bindings.push_back({TemplateIdentity(*child), model->LongName.Get().str()});
        AddBindingsBelow(child, bindings);
    }
}

SceneDevice ToDocument(FBDevice* device)
{
    SceneDevice saved;
    saved.className = device->mUniqueClassName.str();
    saved.name = device->LongName.Get().str();
    saved.online = device->Online;
    saved.samplingPeriodTicks = device->SamplingPeriod.Get().Get();
    // Root templates first (in list order), then every bound template below them.
    const std::vector<FBModelTemplate*> roots = device->ModelTemplate.Snapshot();
    for (FBModelTemplate* root : roots) {
        FBModel* model = root->Model.Get();
        saved.bindings.push_back({TemplateIdentity(*root), model ? model->LongName.Get().str() : std::string()});
    }
    for (FBModelTemplate* root : roots) AddBindingsBelow(root, saved.bindings);
    FbxFieldStore entry;
    device->SetObjectStatus(kFBStatusStoring, true);
    for (kFbxObjectStore phase : kStorePhases) device->FbxStore(&entry, phase);
    device->SetObjectStatus(kFBStatusStoring, false);
    saved.fields = entry.Fields();
    return saved;
}

SceneTake ToDocument(FBTake* take, const std::map<const FBAnimationNode*, std::string>& owners)
{
    SceneTake saved;
    saved.name = take->LongName.Get().str();
    const FBTimeSpan span = take->LocalTimeSpan;
    saved.startTicks = span.GetStart().Get();
    saved.stopTicks = span.GetStop().Get();
    saved.currentLayer = take->GetCurrentLayer();
    for (int layer = 0; layer < take->GetLayerCount(); ++layer) saved.layers.push_back({LayerName(layer), {}});
    for (const FBTakeCurve& recorded : take->GetCurves()) {
        if (!recorded.curve || recorded.layer < 0 || recorded.layer >= take->GetLayerCount()) continue;
        auto owner = owners.find(recorded.source);
        const std::vector<FBAnimationKey> keys = recorded.curve->GetKeys();
        for (int component = 0; component < 3; ++component) {
            SceneCurve curve{owner == owners.end() ? std::string() : owner->second, recorded.sourceName, component, {}};
            curve.keys.reserve(keys.size());
            for (const FBAnimationKey& key : keys)
                curve.keys.push_back({key.mTime.Get(), key.mValue[component], static_cast<int>(key.mInterpolation),
                                      static_cast<int>(key.mTangentMode)});
            saved.layers[recorded.layer].curves.push_back(std::move(curve));
        }
    }
    return saved;
}

}  // namespace

Result Host::SaveScene(const std::string& path)
{
    SceneDocument document;
    {
        DevicesLock devicesLock(mState->devicesMutex, DevicesLock::kShared);
        SceneLock sceneLock(mState->sceneMutex, SceneLock::kExclusive);
        for (FBModel* model : bridge::SceneModels())
            if (!model->Parent.Get()) document.models.push_back(ToDocument(model));
        for (FBDevice* device : mState->devices) document.devices.push_back(ToDocument(device));

        std::map<const FBAnimationNode*, std::string> owners;
        for (FBDevice* device : mState->devices)
            for (FBAnimationNode* node : device->AnimationNodesOut()) owners[node] = device->LongName.Get().str();
        for (FBTake* take : Takes()) document.takes.push_back(ToDocument(take, owners));
        document.currentTake = CurrentTake()->LongName.Get().str();
    }
    std::string error;
    try {
        if (!SaveSceneFile(path, document, &error)) return Result::Failure("Cannot save scene " + path + ": " + error);
    } catch (const std::exception& failure) {
        return Result::Failure("Cannot save scene " + path + ": " + failure.what());
    }
    return Result::Success();
}

}  // namespace orhost

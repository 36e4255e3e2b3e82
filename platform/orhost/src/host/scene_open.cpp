// Opening a saved scene in place of the open one.
#include "orhost/host.h"
#include "orhost/scene_file.h"

#include "host_bridge.h"
#include "orhost/host_system.h"
#include "orhost/registry.h"
#include "host_state.h"
#include "scene_names.h"

#include <map>
#include <set>

namespace orhost {

using namespace ORSDK2019;

namespace {

bool IsModelClass(const std::string& className)
{
    static const std::set<std::string> known{"FBModel", "FBModelNull", "FBModelMarker", "FBModelSkeleton"};
    return known.count(className) != 0;
}

// Everything that could make the open fail half-way is checked before the open scene is
// touched. Returns the reason, empty when the document can be opened.
std::string CheckOpenable(const SceneDocument& document)
{
    struct Pending {
        const SceneModel* model;
        std::string path;
    };
    std::vector<Pending> pending;
    for (std::size_t i = 0; i < document.models.size(); ++i)
        pending.push_back({&document.models[i], "models[" + std::to_string(i) + "]"});
    while (!pending.empty()) {
        Pending next = pending.back();
        pending.pop_back();
        if (!IsModelClass(next.model->className))
            return next.path + ".className: \"" + next.model->className + "\" is not a model class this host can create";
        for (std::size_t i = 0; i < next.model->children.size(); ++i)
            pending.push_back({&next.model->children[i], next.path + ".children[" + std::to_string(i) + "]"});
    }
    for (std::size_t i = 0; i < document.devices.size(); ++i) {
        const std::string& className = document.devices[i].className;
        if (!FindRegisteredClass(kStorableDeviceGroup, className))
            return "devices[" + std::to_string(i) + "].className: no loaded plug-in registers the device class \"" +
                   className + "\" (load its plug-in first)";
    }
    return {};
}

FBModel* MakeModel(const SceneModel& saved, FBModel* parent)
{
    FBModel* model = nullptr;
    const char* name = saved.name.c_str();
    if (saved.className == "FBModelNull") model = new FBModelNull(name);
    else if (saved.className == "FBModelMarker") model = new FBModelMarker(name);
    else if (saved.className == "FBModelSkeleton") model = new FBModelSkeleton(name);
    else model = new FBModel(name);
    model->Show = saved.show;
    if (auto* marker = dynamic_cast<FBModelMarker*>(model))
        marker->Color = FBColor(saved.color[0], saved.color[1], saved.color[2]);
    model->ShadingMode = static_cast<FBModelShadingMode>(saved.shading);
    model->Translation = FBVector3d(saved.translation[0], saved.translation[1], saved.translation[2]);
    model->Rotation = FBVector3d(saved.rotation[0], saved.rotation[1], saved.rotation[2]);
    if (parent) parent->Children.Add(model);
    for (const SceneModel& child : saved.children) MakeModel(child, model);
    return model;
}

std::vector<FbxField> WithDeviceFields(std::vector<FbxField> fields, const OpenOptions& options)
{
    for (FbxField& field : fields)
        if (auto replaced = options.deviceFields.find(field.name); replaced != options.deviceFields.end())
            field.values = {replaced->second};
    return fields;
}

// A take as saved: its span and layers, and its curves recorded again for the nodes the
// restored devices have (a curve whose node is gone cannot be given back to anything).
void RestoreTake(const SceneTake& saved, const std::vector<FBDevice*>& devices)
{
    FBTake* take = AddTake(saved.name);
    take->SetLayerCount(std::max<int>(1, static_cast<int>(saved.layers.size())));
    take->SetCurrentLayer(saved.currentLayer);
    take->LocalTimeSpan = FBTimeSpan(FBTime(saved.startTicks), FBTime(saved.stopTicks));

    std::map<std::pair<std::string, std::string>, FBAnimationNode*> nodes;
    for (FBDevice* device : devices)
        for (FBAnimationNode* node : device->AnimationNodesOut())
            nodes.try_emplace({device->LongName.Get().str(), node->LongName.Get().str()}, node);

    for (std::size_t layer = 0; layer < saved.layers.size(); ++layer) {
        // node -> time -> key with its three components.
        std::map<FBAnimationNode*, std::map<std::int64_t, FBAnimationKey>> keyed;
        for (const SceneCurve& curve : saved.layers[layer].curves) {
            auto node = nodes.find({curve.owner, curve.node});
            if (node == nodes.end() || curve.component < 0 || curve.component > 2) continue;
            auto& byTime = keyed[node->second];
            for (const SceneKey& key : curve.keys) {
                auto [entry, made] = byTime.try_emplace(key.timeTicks);
                if (made)
                    entry->second = FBAnimationKey{FBTime(key.timeTicks), {0, 0, 0},
                                                   static_cast<FBInterpolation>(key.interpolation),
                                                   static_cast<FBTangentMode>(key.tangentMode)};
                entry->second.mValue[curve.component] = key.value;
            }
        }
        for (auto& [node, byTime] : keyed) {
            FBAnimationNode* curve = take->GetRecordCurve(node, static_cast<int>(layer));
            if (!curve) continue;
            for (const auto& [ticks, key] : byTime) curve->KeyAdd(key.mTime, key.mValue, key.mInterpolation, key.mTangentMode);
        }
    }
}

void IndexTemplates(const std::vector<FBModelTemplate*>& templates, std::map<std::string, FBModelTemplate*>& index)
{
    for (FBModelTemplate* modelTemplate : templates) {
        index.try_emplace(TemplateIdentity(*modelTemplate), modelTemplate);
        IndexTemplates(modelTemplate->Children.Snapshot(), index);
    }
}

}  // namespace

// The bindings as the user left them: the host gives every template below the roots its
// saved model, then binds each root template as the user did, so the device finds the
// models it made before instead of making new ones.
void Host::RestoreBindings(FBDevice* device, const std::vector<SceneTemplateBinding>& bindings)
{
    const int rootCount = device->ModelTemplate.GetCount();
    std::map<std::string, FBModelTemplate*> templates;
    IndexTemplates(device->ModelTemplate.Snapshot(), templates);
    std::vector<std::pair<FBModelTemplate*, FBModel*>> roots;
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        const SceneTemplateBinding& binding = bindings[i];
        if (binding.modelName.empty()) continue;
        FBModel* model = FBFindModelByLabelName(binding.modelName.c_str());
        auto found = templates.find(binding.templateName);
        FBModelTemplate* modelTemplate = found == templates.end() ? nullptr : found->second;
        // A restored device may name its root template after the model bound to it.
        if (!modelTemplate && static_cast<int>(i) < rootCount) modelTemplate = RootTemplate(device, static_cast<int>(i));
        if (!model || !modelTemplate) continue;
        if (device->ModelTemplate.Find(modelTemplate) >= 0) {
            roots.emplace_back(modelTemplate, model);
        } else {
            SceneLock sceneLock(mState->sceneMutex, SceneLock::kExclusive);
            modelTemplate->Model = model;
        }
    }
    for (auto& [root, model] : roots) Bind(device, root, model);
}

Result Host::OpenScene(const std::string& path, const OpenOptions& options)
{
    SceneLoadResult loaded = LoadSceneFile(path);
    if (!loaded) return Result::Failure("Cannot open scene " + path + ": " + loaded.error);
    const SceneDocument& document = *loaded.document;
    if (std::string why = CheckOpenable(document); !why.empty())
        return Result::Failure("Cannot open scene " + path + ": " + why);

    NewScene();
    {
        SceneLock sceneLock(mState->sceneMutex, SceneLock::kExclusive);
        for (const SceneModel& saved : document.models) MakeModel(saved, nullptr);
    }

    // Each device as the host restores it: created through its storable registration,
    // its entry read back in the host's phases, then initialised and bound as before.
    std::vector<std::pair<FBDevice*, const SceneDevice*>> restored;
    for (const SceneDevice& saved : document.devices) {
        FBDevice* device = AddDevice(saved.className, kStorableDeviceGroup, saved.name);
        if (!device) return Result::Failure("Cannot open scene " + path + ": " + LastError());
        FbxFieldStore entry(WithDeviceFields(saved.fields, options));
        {
            SceneLock sceneLock(mState->sceneMutex, SceneLock::kExclusive);
            device->SetObjectStatus(kFBStatusRetrieving, true);
            for (kFbxObjectStore phase : kStorePhases) device->FbxRetrieve(&entry, phase);
            device->SetObjectStatus(kFBStatusRetrieving, false);
        }
        restored.emplace_back(device, &saved);
    }
    for (auto& [device, saved] : restored) {
        DeviceOperation(device, kOpInit);
        RestoreBindings(device, saved->bindings);
    }

    std::vector<FBDevice*> devices;
    for (auto& entry : restored) devices.push_back(entry.first);
    for (const SceneTake& saved : document.takes) RestoreTake(saved, devices);
    for (FBTake* take : Takes())
        if (take->LongName.Get().str() == document.currentTake) SetCurrentTake(take);

    if (options.startDevices)
        for (auto& [device, saved] : restored)
            if (saved->online) DeviceOperation(device, kOpStart);
    return Result::Success();
}

}  // namespace orhost

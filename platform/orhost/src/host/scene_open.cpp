// Opening a saved scene in place of the open one.
#include "orhost/host.h"
#include "orhost/scene_file.h"

#include "host_bridge.h"
#include "host_state.h"
#include "orhost/host_side.h"
#include "orhost/host_system.h"
#include "orhost/registry.h"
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

// Where the model is in the file, as "models[0].children[1]".
std::string ModelPath(const SceneDocument& document, std::size_t index)
{
    std::vector<std::size_t> line;
    for (std::size_t at = index; at != kNoParent; at = document.models[at].parent) line.push_back(at);
    std::string path = "models";
    std::size_t parent = kNoParent;
    for (auto at = line.rbegin(); at != line.rend(); ++at) {
        std::size_t position = 0;
        for (std::size_t sibling = parent == kNoParent ? 0 : parent + 1; sibling < *at; ++sibling)
            if (document.models[sibling].parent == parent) ++position;
        path += (parent == kNoParent ? "" : ".children") + ("[" + std::to_string(position) + "]");
        parent = *at;
    }
    return path;
}

// Everything that could make the open fail half-way is checked before the open scene is
// touched. A failure says why the document cannot be opened.
Result CheckOpenable(const SceneDocument& document)
{
    for (std::size_t i = 0; i < document.models.size(); ++i) {
        const SceneModel& model = document.models[i];
        if (model.parent != kNoParent && model.parent >= i)
            return Result::Failure("models[" + std::to_string(i) + "] is listed before its parent");
        if (!IsModelClass(model.className))
            return Result::Failure(ModelPath(document, i) + ".className: \"" + model.className +
                                   "\" is not a model class this host can create");
    }
    for (std::size_t i = 0; i < document.devices.size(); ++i) {
        const std::string& className = document.devices[i].className;
        if (!FindRegisteredClass(kStorableDeviceGroup, className))
            return Result::Failure("devices[" + std::to_string(i) +
                                   "].className: no loaded plug-in registers the device class \"" + className +
                                   "\" (load its plug-in first)");
    }
    return Result::Success();
}

FBModel* MakeModel(const SceneModel& saved)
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
    return model;
}

// Children are attached to a parent before the parent to its own parent, deepest parents
// first: adding a child climbs the parent's ancestors (a model cannot become its own
// ancestor), which then are none, so a chain thousands deep opens in linear time.
void MakeModels(const std::vector<SceneModel>& saved)
{
    std::vector<FBModel*> made;
    made.reserve(saved.size());
    std::vector<std::vector<std::size_t>> children(saved.size());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        made.push_back(MakeModel(saved[i]));
        if (saved[i].parent != kNoParent) children[saved[i].parent].push_back(i);
    }
    for (std::size_t parent = saved.size(); parent-- > 0;)
        for (std::size_t child : children[parent]) made[parent]->Children.Add(made[child]);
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
// Each curve's keys leave the document as they go into the take, so the open holds one
// curve's keys beyond the take's own.
void RestoreTake(SceneTake& saved, const std::vector<FBDevice*>& devices)
{
    FBTake* take = AddTake(saved.name);
    orhost::HostSide::SetLayerCount(*take, std::max<int>(1, static_cast<int>(saved.layers.size())));
    take->SetCurrentLayer(saved.currentLayer);
    take->LocalTimeSpan = FBTimeSpan(FBTime(saved.startTicks), FBTime(saved.stopTicks));

    std::map<std::pair<std::string, std::string>, FBAnimationNode*> nodes;
    for (FBDevice* device : devices)
        for (FBAnimationNode* node : orhost::HostSide::AnimationNodesOut(*device))
            nodes.try_emplace({device->LongName.Get().str(), node->LongName.Get().str()}, node);

    for (std::size_t layer = 0; layer < saved.layers.size(); ++layer) {
        for (SceneCurve& curve : saved.layers[layer].curves) {
            std::vector<SceneKey> keys = std::move(curve.keys);
            auto node = nodes.find({curve.owner, curve.node});
            FBAnimationNode* recorded = node == nodes.end() ? nullptr
                                                            : orhost::HostSide::GetRecordCurve(*take, node->second,
                                                                                               static_cast<int>(layer));
            if (!recorded) continue;
            orhost::HostSide::ReserveKeys(*recorded, static_cast<std::size_t>(recorded->GetKeyCount()) + keys.size());
            for (const SceneKey& key : keys)
                recorded->KeyAdd(FBTime(key.timeTicks), key.values.data(),
                                 static_cast<FBInterpolation>(key.interpolation),
                                 static_cast<FBTangentMode>(key.tangentMode));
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
        if (!modelTemplate && static_cast<int>(i) < rootCount)
            modelTemplate = RootTemplate(device, static_cast<int>(i));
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
    Expected<SceneDocument> loaded = LoadSceneFile(path);
    if (!loaded) return Result::Failure("Cannot open scene " + path + ": " + loaded.message);
    SceneDocument& document = *loaded;
    if (Result openable = CheckOpenable(document); !openable)
        return Result::Failure("Cannot open scene " + path + ": " + openable.message);

    NewScene();
    {
        SceneLock sceneLock(mState->sceneMutex, SceneLock::kExclusive);
        MakeModels(document.models);
    }

    // Each device as the host restores it: created through its storable registration,
    // its entry read back in the host's phases, then initialised and bound as before.
    std::vector<std::pair<FBDevice*, const SceneDevice*>> restored;
    for (const SceneDevice& saved : document.devices) {
        Expected<FBDevice*> added = AddDevice(saved.className, kStorableDeviceGroup, saved.name);
        if (!added) return Result::Failure("Cannot open scene " + path + ": " + added.message);
        FBDevice* device = *added;
        FbxFieldStore entry(WithDeviceFields(saved.fields, options));
        {
            SceneLock sceneLock(mState->sceneMutex, SceneLock::kExclusive);
            orhost::HostSide::SetObjectStatus(*device, kFBStatusRetrieving, true);
            for (kFbxObjectStore phase : kStorePhases) device->FbxRetrieve(&entry, phase);
            orhost::HostSide::SetObjectStatus(*device, kFBStatusRetrieving, false);
        }
        restored.emplace_back(device, &saved);
    }
    for (auto& [device, saved] : restored) {
        DeviceOperation(device, kOpInit);
        RestoreBindings(device, saved->bindings);
    }

    std::vector<FBDevice*> devices;
    for (auto& entry : restored) devices.push_back(entry.first);
    for (SceneTake& saved : document.takes) RestoreTake(saved, devices);
    for (FBTake* take : Takes())
        if (take->LongName.Get().str() == document.currentTake) SetCurrentTake(take);

    if (options.startDevices)
        for (auto& [device, saved] : restored)
            if (saved->online) DeviceOperation(device, kOpStart);
    return Result::Success();
}

}  // namespace orhost

// Saving the live scene as a scene document.
#include "orhost/host.h"
#include "orhost/scene_file.h"

#include "host_bridge.h"
#include "host_state.h"
#include "orhost/host_side.h"
#include "orhost/host_system.h"
#include "scene_names.h"

#include <map>

namespace orhost {

using namespace ORSDK2019;

namespace {

// The parent is an index into the document's models, or kNoParent for a root. Only markers set the
// colour; other models keep the default of SceneModel.
SceneModel ToDocument(FBModel* model, std::size_t parent)
{
    SceneModel saved;
    saved.parent = parent;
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
    return saved;
}

// Every model below the scene root, depth first, each child in its parent's order: a walk
// with a stack of its own, as a chain may be nested thousands of models deep.
void AddModels(const std::vector<FBModel*>& roots, std::vector<SceneModel>& models)
{
    // Each entry pairs a model still to be written with the index of its parent, which is already
    // written.
    std::vector<std::pair<FBModel*, std::size_t>> pending;
    // Pushed in reverse so that the first root is popped first. Roots A and B, where A has a child
    // C, come out as A at 0, C at 1 with parent 0, and B at 2.
    for (auto root = roots.rbegin(); root != roots.rend(); ++root) pending.emplace_back(*root, kNoParent);
    while (!pending.empty()) {
        const auto [model, parent] = pending.back();
        pending.pop_back();
        models.push_back(ToDocument(model, parent));
        const std::vector<FBModel*> children = model->Children.Snapshot();
        // The last index is that of the model just appended. A parent thus always precedes its
        // children, which CheckOpenable demands when the scene is opened.
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.emplace_back(*child, models.size() - 1);
    }
}

// An unbound template gets no entry here, but the walk still goes below it, as its children may be
// bound.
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
        // A root without a model is still listed, with an empty model name. RestoreBindings falls
        // back to the position in this list when a template's name is not found, so entry i must
        // belong to root i.
        saved.bindings.push_back({TemplateIdentity(*root), model ? model->LongName.Get().str() : std::string()});
    }
    for (FBModelTemplate* root : roots) AddBindingsBelow(root, saved.bindings);
    // One store gathers the fields of all phases, so it is read only after the last one. The
    // storing status is on just while the device's FbxStore runs.
    FbxFieldStore entry;
    orhost::HostSide::SetObjectStatus(*device, kFBStatusStoring, true);
    for (kFbxObjectStore phase : kStorePhases) device->FbxStore(&entry, phase);
    orhost::HostSide::SetObjectStatus(*device, kFBStatusStoring, false);
    saved.fields = entry.Fields();
    return saved;
}

// A take's curves, without their keys: the save takes those from curves, one curve at a
// time, as it writes them.
SceneTake ToDocument(FBTake* take, const std::map<const FBAnimationNode*, std::string>& owners,
                     std::vector<std::vector<FBAnimationNode*>>& curves)
{
    // Fills curves in step with the result: curves[layer][i] holds the keys of
    // saved.layers[layer].curves[i]. The key reader in SaveScene relies on this, so an entry must
    // be added to both or to neither.
    SceneTake saved;
    saved.name = take->LongName.Get().str();
    const FBTimeSpan span = take->LocalTimeSpan;
    saved.startTicks = span.GetStart().Get();
    saved.stopTicks = span.GetStop().Get();
    saved.currentLayer = take->GetCurrentLayer();
    for (int layer = 0; layer < orhost::HostSide::GetLayerCount(*take); ++layer)
        saved.layers.push_back({LayerName(layer), {}});
    curves.assign(saved.layers.size(), {});
    for (const FBTakeCurve& recorded : orhost::HostSide::GetCurves(*take)) {
        // The layer is used as an index below, so an entry outside the take's layers is skipped,
        // as is one without a curve.
        if (!recorded.curve || recorded.layer < 0 || recorded.layer >= orhost::HostSide::GetLayerCount(*take)) continue;
        // A curve whose source node belongs to no present device is still saved, with an empty
        // owner.
        auto owner = owners.find(recorded.source);
        saved.layers[recorded.layer].curves.push_back(
            {owner == owners.end() ? std::string() : owner->second, recorded.sourceName, {}});
        curves[recorded.layer].push_back(recorded.curve);
    }
    return saved;
}

}  // namespace

// Works in two steps: the scene's structure is copied under the locks, then the file is written
// without them while keysOf supplies the keys curve by curve. Only the second step turns
// exceptions into a failed Result.
Result Host::SaveScene(const std::string& path)
{
    SceneDocument document;
    // take -> layer -> curve: the take's curve that holds the keys.
    std::vector<std::vector<std::vector<FBAnimationNode*>>> curves;
    {
        DevicesLock devicesLock(mState->devicesMutex, DevicesLock::kShared);
        // Exclusive although this is a save, because storing a device changes its status and runs
        // its own FbxStore.
        SceneLock sceneLock(mState->sceneMutex, SceneLock::kExclusive);
        std::vector<FBModel*> roots;
        // A model with a parent is reached through that parent's children; starting from it as
        // well would write it twice.
        for (FBModel* model : bridge::SceneModels())
            if (!model->Parent.Get()) roots.push_back(model);
        AddModels(roots, document.models);
        for (FBDevice* device : mState->devices) document.devices.push_back(ToDocument(device));

        // Maps each output node to its device's name. It covers all devices before the first take
        // is converted, since a take may hold curves of several.
        std::map<const FBAnimationNode*, std::string> owners;
        for (FBDevice* device : mState->devices)
            for (FBAnimationNode* node : orhost::HostSide::AnimationNodesOut(*device))
                owners[node] = device->LongName.Get().str();
        // The new element of curves gets the same index as the take in document.takes.
        for (FBTake* take : Takes()) document.takes.push_back(ToDocument(take, owners, curves.emplace_back()));
        document.currentTake = CurrentTake()->LongName.Get().str();
    }
    // Takes and their curves are deleted only by this thread (a new scene, an open), and
    // each curve guards its own keys, so the keys are read without the scene's lock.
    const SceneKeysOf keysOf = [&](std::size_t take, std::size_t layer, std::size_t curve,
                                   std::vector<SceneKey>& keys) {
        // The three indices are positions in the document, which curves mirrors.
        const FBAnimationNode* node = curves[take][layer][curve];
        keys.reserve(static_cast<std::size_t>(node->GetKeyCount()));
        orhost::HostSide::VisitKeys(*node, [&](const FBAnimationKey& key) {
            keys.push_back({key.mTime.Get(),
                            {key.mValue[0], key.mValue[1], key.mValue[2]},
                            static_cast<int>(key.mInterpolation),
                            static_cast<int>(key.mTangentMode)});
        });
    };
    // Running out of memory while keys are copied, for example, is reported as a failed save.
    try {
        if (Result saved = SaveSceneFile(path, document, keysOf); !saved)
            return Result::Failure("Cannot save scene " + path + ": " + saved.message);
    } catch (const std::exception& failure) {
        return Result::Failure("Cannot save scene " + path + ": " + failure.what());
    }
    return Result::Success();
}

}  // namespace orhost

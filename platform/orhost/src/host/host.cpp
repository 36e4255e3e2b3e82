// The headless host: its life, its devices, scene models, binding and panels.
#include "orhost/host.h"

#include "host_bridge.h"
#include "host_state.h"

#include "orhost/config_dir.h"
#include "orhost/host_side.h"
#include "orhost/host_system.h"
#include "orhost/registry.h"

#include <algorithm>
#include <stdexcept>

namespace orhost {

using namespace ORSDK2019;

namespace {
// The process's one live host, or null; claimed in the constructor and released at the end of the
// destructor.
std::atomic<Host*> gCurrentHost{nullptr};
}

// Claims the slot before it resets the clock and the transport flags, so a second host throws
// without disturbing the first. The destructor does not run after that throw, so the first host
// also keeps its slot.
Host::Host() : mState(std::make_unique<State>())
{
    Host* expected = nullptr;
    if (!gCurrentHost.compare_exchange_strong(expected, this))
        throw std::logic_error("orhost::Host: a host is already alive in this process; destroy it first");
    HostClock::UseVirtual(FBTime(0));
    SetTransportFlags(false, false);
}

// The threads stop first because they call the devices that NewScene deletes, and a recording ends
// while its devices and takes still exist. The slot is released last, so no new host can start
// before the clock is back on real time.
Host::~Host()
{
    StopThreads();
    if (mState->recording) StopRecording();
    NewScene();
    SetTransportFlags(false, false);
    ClearReferenceTimes();
    HostClock::UseReal();
    gCurrentHost.store(nullptr);
}

Host* Host::Current() { return gCurrentHost.load(); }

void Host::SetConfigDir(const std::string& directory) { orhost::SetConfigDir(std::filesystem::path(directory)); }

// Makes a device with the factory registered under group and entry, naming it after the entry when
// objectName is empty. The factory runs with both locks held, devices before scene as everywhere
// in the host, and the device joins the list before another thread's cycle can start.
Expected<FBDevice*> Host::AddDevice(const std::string& entry, const std::string& group, const std::string& objectName)
{
    RegisteredClass registered;
    if (!FindRegisteredClass(group, entry, &registered) || !registered.callback)
        return Result::Failure("No class is registered as \"" + entry + "\" in \"" + group +
                               "\"; load the plug-in that provides it first.");
    // This thread may hold the lock only shared. The nested exclusive hold below would then lock
    // nothing, and the list would grow while a cycle walks it.
    if (DevicesLock::HeldByThisThread())
        return Result::Failure("Devices cannot be added from a panel event or a device callback.");
    const std::string name = objectName.empty() ? entry : objectName;
    DevicesLock devicesLock(mState->devicesMutex, DevicesLock::kExclusive);
    SceneLock sceneLock(mState->sceneMutex, SceneLock::kExclusive);
    HIObject handle = registered.callback(nullptr, name.c_str(), nullptr);
    FBComponent* object = FBGetFBObject(handle);
    auto* device = dynamic_cast<FBDevice*>(object);
    if (!device) {
        // The factory made some other kind of object; it is deleted here because no caller will
        // ever receive it.
        if (object) object->FBDelete();
        return Result::Failure("The factory of \"" + entry + "\" in \"" + group + "\" made no device.");
    }
    // The host keeps the flag while it files the new object in the scene.
    orhost::HostSide::SetObjectStatus(*device, kFBStatusCreating, true);
    mState->devices.push_back(device);
    orhost::HostSide::SetObjectStatus(*device, kFBStatusCreating, false);
    return device;
}

bool Host::DeviceOperation(FBDevice* device, kDeviceOperations operation)
{
    if (!device) return false;
    SceneLock sceneLock(mState->sceneMutex, SceneLock::kExclusive);
    // Started after the scene lock is held, so waiting for that lock does not count as the
    // device's time.
    CallTimer timer(mState->longestMainCall);
    return device->DeviceOperation(operation);
}

void Host::DeleteDevice(FBDevice* device)
{
    // From inside a cycle that walks the devices, the device would be deleted under it.
    if (!device || DevicesLock::HeldByThisThread()) return;
    // The panel was created with this device's handle, so it goes while the device still exists.
    CloseDevicePanel(device);
    // Waits for running evaluation and input cycles to end; once the device is off the list, later
    // cycles cannot reach it.
    DevicesLock devicesLock(mState->devicesMutex, DevicesLock::kExclusive);
    SceneLock sceneLock(mState->sceneMutex, SceneLock::kExclusive);
    auto found = std::find(mState->devices.begin(), mState->devices.end(), device);
    // A device the host does not list is not deleted.
    if (found == mState->devices.end()) return;
    mState->devices.erase(found);
    orhost::HostSide::SetObjectStatus(*device, kFBStatusDestroying, true);
    // The host tells a device it is done before it destroys it, so the device takes its
    // templates, nodes and the models it made out of the scene.
    device->DeviceOperation(kOpDone);
    device->FBDelete();
}

// Returns a copy, so a caller can delete devices while walking it, as NewScene does. The copy does
// not keep the devices alive once the lock is released.
std::vector<FBDevice*> Host::Devices() const
{
    DevicesLock lock(mState->devicesMutex, DevicesLock::kShared);
    return mState->devices;
}

FBModel* Host::NewModel(ModelKind kind, const std::string& name, FBModel* parent)
{
    // Exclusive because the scene's shape changes; an evaluation on another thread skips its
    // template walk meanwhile instead of waiting.
    SceneLock sceneLock(mState->sceneMutex, SceneLock::kExclusive);
    FBModel* model = nullptr;
    switch (kind) {
    case ModelKind::Plain: model = new FBModel(name.c_str()); break;
    case ModelKind::Null: model = new FBModelNull(name.c_str()); break;
    case ModelKind::Marker: model = new FBModelMarker(name.c_str()); break;
    case ModelKind::Skeleton: model = new FBModelSkeleton(name.c_str()); break;
    }
    if (parent) parent->Children.Add(model);
    return model;
}

std::vector<FBModel*> Host::Models() const { return bridge::SceneModels(); }

FBModelTemplate* Host::RootTemplate(FBDevice* device, int index) const
{
    return device ? device->ModelTemplate[index] : nullptr;
}

namespace {
// Searches depth first, a template before its children, and returns the first exact match. A match
// deep under the first root therefore wins over one that is itself the second root.
FBModelTemplate* FindIn(const std::vector<FBModelTemplate*>& templates, const std::string& name)
{
    for (FBModelTemplate* candidate : templates) {
        if (!candidate) continue;
        if (candidate->LongName.Get().str() == name) return candidate;
        if (FBModelTemplate* found = FindIn(candidate->Children.Snapshot(), name)) return found;
    }
    return nullptr;
}
}  // namespace

FBModelTemplate* Host::FindTemplate(FBDevice* device, const std::string& name) const
{
    if (!device) return nullptr;
    // Keeps the trees still during the search. Inside a panel event the thread already holds this
    // lock, and the nested hold does nothing.
    SceneLock sceneLock(mState->sceneMutex, SceneLock::kShared);
    return FindIn(device->ModelTemplate.Snapshot(), name);
}

bool Host::Bind(FBDevice* device, FBModelTemplate* modelTemplate, FBModel* model)
{
    if (!device || !modelTemplate) return false;
    SceneLock sceneLock(mState->sceneMutex, SceneLock::kExclusive);
    // Set before the device is told, so its callback already finds the new model in the template.
    // The device's answer is returned, but false does not undo the assignment.
    modelTemplate->Model = model;
    CallTimer timer(mState->longestMainCall);
    return device->ModelTemplateBindNotify(model, device->ModelTemplate.Find(modelTemplate), modelTemplate);
}

bool Host::Unbind(FBDevice* device, FBModelTemplate* modelTemplate)
{
    if (!device || !modelTemplate) return false;
    SceneLock sceneLock(mState->sceneMutex, SceneLock::kExclusive);
    // Cleared first, so the template is already empty when the device hears of it; the
    // notification itself does not carry the old model.
    modelTemplate->Model = nullptr;
    CallTimer timer(mState->longestMainCall);
    return device->ModelTemplateUnBindNotify(device->ModelTemplate.Find(modelTemplate), modelTemplate);
}

// Keeps one panel per device: a repeated call returns the one already shown. Otherwise the factory
// registered for the device's class name gets the device's handle. A failure stores nothing, so a
// later call tries again.
Expected<FBComponent*> Host::ShowDevicePanel(FBDevice* device)
{
    if (!device) return Result::Failure("There is no device to show the panel of.");
    if (auto shown = mState->panels.find(device); shown != mState->panels.end()) return shown->second;
    RegisteredClass registered;
    if (!FindRegisteredClass("UI_Associated_ClassName", device->mUniqueClassName.str(), &registered) ||
        !registered.callback)
        return Result::Failure("No panel is registered for the class \"" + device->mUniqueClassName.str() + "\".");
    SceneLock sceneLock(mState->sceneMutex, SceneLock::kExclusive);
    FBComponent* panel = FBGetFBObject(registered.callback(nullptr, "", device->GetHIObject()));
    if (!panel) return Result::Failure("The panel of \"" + device->mUniqueClassName.str() + "\" could not be created.");
    mState->panels[device] = panel;
    return panel;
}

void Host::CloseDevicePanel(FBDevice* device)
{
    auto shown = mState->panels.find(device);
    if (shown == mState->panels.end()) return;
    // The user-interface thread may be firing the panel's handlers.
    SceneLock sceneLock(mState->sceneMutex, SceneLock::kExclusive);
    // Copied out first, because erasing the entry invalidates the iterator.
    FBComponent* panel = shown->second;
    mState->panels.erase(shown);
    panel->FBDelete();
}

// Devices go first, so each can take its own models and templates out of a scene that still
// exists. The scene lock is taken only after the loop: DeleteDevice takes the devices lock before
// it, and holding the scene lock here would reverse that order.
void Host::NewScene()
{
    for (FBDevice* device : Devices()) DeleteDevice(device);
    SceneLock sceneLock(mState->sceneMutex, SceneLock::kExclusive);
    ClearScene();
    DeleteAllTakes();
    ClearReferenceTimes();
}

}  // namespace orhost

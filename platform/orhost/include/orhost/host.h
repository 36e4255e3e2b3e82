// The headless host: loads a device plug-in and drives it as MotionBuilder does.
//
// One Host per process at a time (tests make and destroy one per test). It owns what it
// creates: devices, panels, scene models, takes; its destructor deletes them all, so
// orhost::LiveObjectCount shows whether a plug-in leaks host objects.
//
//   orhost::Host host;                                   // stepped mode, virtual clock
//   if (auto loaded = host.LoadPlugin(path, "EntryPointMyDevice"); !loaded) die(loaded.message);
//   FBDevice* device = *host.AddDevice("My Device");     // its "Boxes/Devices" entry
//   host.DeviceOperation(device, kOpInit);
//   FBModel* root = host.NewModel(orhost::ModelKind::Null, "Performer");
//   host.Bind(device, host.RootTemplate(device), root);
//   host.Step(orhost::ms(12));                           // input, evaluation, idle
//
// Threads. Stepped mode (the default) runs every callback on the caller's thread, and the
// host clock is virtual: it moves only by Advance/Step. Threaded mode (RunThreaded) starts
// the evaluation thread (AnimationNodeNotify at the frame rate, then bound models follow
// their templates' nodes), the device-input thread (DeviceIONotify repeatedly with the
// local time) and the user-interface thread (idle event, posted panel events), and uses the
// real clock. In both modes the caller's thread is the host's main thread: device
// operations, binding, transport, scene save and open are called from it, never while
// another Host call is running on it. Only PostUIEvent may be called from any thread.
//
// Local time is the transport's: while playing it runs with the system clock from where
// play started; while stopped it stands still.
#pragma once

#include "fbsdk/fbsdk.h"
#include "orhost/host_clock.h"
#include "orhost/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orhost {

struct SceneTemplateBinding;

// One class a plug-in registered with FBObject_Register, in registration order.
struct Registration {
    std::string group;
    std::string entry;
    std::string description;
    std::string icon;
    bool allocatable = false;
};

enum class ModelKind { Plain, Null, Marker, Skeleton };

// The longest single call into a device since the host was made, in milliseconds, by the
// host thread that made it. Main: a device operation, binding notification or transport
// notification made through the Host; evaluation: AnimationNodeNotify; input:
// DeviceIONotify; user interface: one posted panel event or idle event. Lets a test bound
// how long a plug-in holds a host thread (the host's own lock waits are not counted, nor the
// time the thread stood ready while the machine ran other work).
struct CallbackDurations {
    double mainMs = 0;
    double evaluationMs = 0;
    double inputMs = 0;
    double userInterfaceMs = 0;
};

// Paces of the host threads. Evaluation at 0 Hz (the default) follows the devices: every
// device is evaluated at least once per its sampling period (and at least 30 times a
// second), and an acknowledged sample is evaluated before the device is asked for the next
// one, so each sample's values reach the output nodes before the keys that follow it. A
// positive rate evaluates at that fixed rate only, as a display-rate host does (keys then
// repeat values when several samples fall between two evaluations).
struct ThreadRates {
    double evaluationHz = 0.0;     // 0: the devices' pace; else the host's fixed frame rate
    double inputIntervalMs = 2.0;  // pause between two input notifications
    double idleIntervalMs = 20.0;  // pause between two idle events
};

// What OpenScene does beyond restoring the saved state.
struct OpenOptions {
    // Start devices that were online when the scene was saved (after Init and binding).
    bool startDevices = false;
    // Stored device fields to replace before each device's retrieve (field name -> value),
    // as a host's "open with another server" would; a field not named keeps its value.
    std::map<std::string, std::string> deviceFields;
};

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The host alive in this process, or null.
    static Host* Current();

    // ---- plug-ins -------------------------------------------------------------------
    // The plug-in library file built beside the running program: <exe>/../lib/<fileName>
    // (or <exe dir>/<fileName> when that exists).
    static std::string PluginPathBeside(const std::string& fileName);
    // dlopen, the attach notification (reason 1), LIBRARY_INIT, the library object's load
    // callbacks, then the plug-in's entry point (entryPointName, exported by the plug-in)
    // with kFBDllLoad. Fails with a message naming the path for a missing file, a library
    // that does not load, or a missing entry point.
    // A plug-in stays loaded for the life of the process (as in the real host); loading the
    // same path again repeats the notifications, which the plug-in answers once only.
    Result LoadPlugin(const std::string& path, const std::string& entryPointName);
    bool IsPluginLoaded() const;
    // Every class registered so far (by any plug-in), in registration order.
    std::vector<Registration> Registrations() const;

    // Settings folder of FBConfigFile("@...").
    void SetConfigDir(const std::string& directory);

    // ---- devices --------------------------------------------------------------------
    // Creates a device through the factory registered under (group, entry); a failure when
    // there is no such entry, the factory fails or the call comes from a panel event or a
    // device callback. The host's "creating" status flag is set on the object while the
    // host finishes creating it. The device is never null.
    Expected<ORSDK2019::FBDevice*> AddDevice(const std::string& entry, const std::string& group = "Boxes/Devices",
                                             const std::string& objectName = "");
    // Calls the device's DeviceOperation on this (the main) thread.
    bool DeviceOperation(ORSDK2019::FBDevice* device, ORSDK2019::kDeviceOperations operation);
    // Closes the device's panel, sets the destroying status, sends kOpDone (the device shuts
    // down and removes what it made), then FBDelete.
    void DeleteDevice(ORSDK2019::FBDevice* device);
    std::vector<ORSDK2019::FBDevice*> Devices() const;

    // ---- scene models and binding ----------------------------------------------------
    // A new scene model owned by the host (deleted with the scene), under parent if given.
    ORSDK2019::FBModel* NewModel(ModelKind kind, const std::string& name, ORSDK2019::FBModel* parent = nullptr);
    // Every model of the scene, in creation order.
    std::vector<ORSDK2019::FBModel*> Models() const;
    // The device's model-template list entry at index (the root template by default).
    ORSDK2019::FBModelTemplate* RootTemplate(ORSDK2019::FBDevice* device, int index = 0) const;
    // Depth-first search of the device's template tree for a template named name.
    ORSDK2019::FBModelTemplate* FindTemplate(ORSDK2019::FBDevice* device, const std::string& name) const;
    // The user's binding: sets the template's bound model, then ModelTemplateBindNotify
    // (with the template's index in the device's list, -1 when it is not a root template).
    bool Bind(ORSDK2019::FBDevice* device, ORSDK2019::FBModelTemplate* modelTemplate, ORSDK2019::FBModel* model);
    // Clears the template's bound model, then ModelTemplateUnBindNotify.
    bool Unbind(ORSDK2019::FBDevice* device, ORSDK2019::FBModelTemplate* modelTemplate);

    // ---- stepped mode ---------------------------------------------------------------
    // Evaluates every online-or-not device once: AnimationNodeNotify, then every model bound
    // to a template with output nodes takes its "Lcl Translation"/"Lcl Rotation" values.
    void Evaluate();
    // DeviceIONotify on every device with the local time: kIOPlayModeRead while playing,
    // else kIOStopModeRead; or the action given.
    void InputNotify();
    void InputNotify(ORSDK2019::kDeviceIOs action);
    // Runs the posted panel events, then fires FBSystem's OnUIIdle; while recording, then
    // makes room ahead in the current take's record curves (FBTake::MakeRoomAhead), as the
    // threaded host's user-interface thread does at every idle.
    void UIIdle();
    // Moves the virtual clock (stepped mode).
    void Advance(ORSDK2019::FBTime delta);
    // Advance, InputNotify, Evaluate, UIIdle: one host cycle.
    void Step(ORSDK2019::FBTime delta);

    // ---- threaded mode --------------------------------------------------------------
    // Switches to the real clock and starts the three host threads. Returns false when they
    // run already. A frame rate of 0 evaluates at the devices' pace (see ThreadRates).
    bool RunThreaded(double frameRate = 0.0);
    bool RunThreaded(const ThreadRates& rates);
    void StopThreads();
    bool IsThreaded() const;
    // Holds the device-input thread before its next cycle for the given time, as a host
    // busy elsewhere would: no input notification meanwhile, evaluation and the user
    // interface go on. Returns at once; a stop of the threads ends the hold.
    void StallInput(std::chrono::milliseconds duration);
    // Queues a panel event for the user-interface thread (stepped: the next UIIdle). Safe
    // from any thread. The event runs while the host holds its scene lock, so it may bind,
    // run device operations and look templates up, but must not add or delete devices or
    // open, clear or save scenes.
    void PostUIEvent(std::function<void()> event);
    // Counters since the host was made, for tests and summaries.
    std::uint64_t EvaluationCount() const;
    std::uint64_t InputNotifyCount() const;
    // Samples the devices acknowledged in input notifications that ran while recording, all
    // devices together: the samples a take must hold a key time for. A device acknowledges
    // every sample it takes, recording or not, so its own count read around StartRecording
    // and StopRecording also holds samples taken just before or after the take.
    std::uint64_t SamplesAcknowledgedWhileRecording() const;
    // Safe from any thread, also while the host threads run.
    CallbackDurations LongestCallbacks() const;

    // ---- transport ------------------------------------------------------------------
    // Play from the current local time (DeviceTransportNotify mode 0).
    void Play();
    // Stop (DeviceTransportNotify mode 3); ends a recording first when one runs.
    void Stop();
    // Arms every device's recording switch and the transport's recording flag, selects the
    // current take (layer as the user left it), calls RecordingInitAnimation on each output
    // node of each device, then plays.
    void StartRecording();
    // DeviceTransportNotify mode 3, RecordingDoneAnimation per node, disarms recording,
    // and sets the take's span to the recorded range unless a device set it.
    void StopRecording();
    ORSDK2019::FBTime LocalTime() const;
    void SetLocalTime(ORSDK2019::FBTime time);
    ORSDK2019::FBTake* CurrentTake() const;

    // ---- panels ---------------------------------------------------------------------
    // Shows the device's panel: the class registered under "UI_Associated_ClassName" for
    // the device's unique class name, created with the device's handle as data. A failure
    // when none is registered or its factory fails; the panel is never null. Showing a shown
    // device returns its panel.
    Expected<ORSDK2019::FBComponent*> ShowDevicePanel(ORSDK2019::FBDevice* device);
    void CloseDevicePanel(ORSDK2019::FBDevice* device);

    // ---- scene files ----------------------------------------------------------------
    // Saves models, devices (host fields and their FbxStore fields), takes and keys as one
    // JSON document.
    Result SaveScene(const std::string& path);
    // Opens a saved scene in place of the open one: models first, then each device through
    // its "FbxStorable/Device" registration and FbxRetrieve, then Init and the binding the
    // user had. A file that cannot be read or is no scene is refused with a message that
    // says where, and the open scene stays as it was.
    Result OpenScene(const std::string& path, const OpenOptions& options = {});
    // Deletes every device, panel and model (a new, empty scene).
    void NewScene();

    struct State;

private:
    void RestoreBindings(ORSDK2019::FBDevice* device, const std::vector<SceneTemplateBinding>& bindings);

    std::unique_ptr<State> mState;
};

}  // namespace orhost

// TrelmDeviceOpticalLayout: the panel the host shows for a TrelmSimpleDeviceOptical. It
// shows and edits the server address and port, the coordinate frame, the three stream
// switches, the unlabeled-marker slot count, the naming, timecode and key-every-frame
// switches; it pauses
// and resumes live streaming, removes unused characters and shows the version. Every edit
// goes at once to a device setter, which applies it and writes the settings file.
//
//   // at library load, right after the device's type id:
//   TrelmDeviceOpticalLayout::AssignTypeId();
//   // in the entry point, right after the device's two registrations:
//   TrelmDeviceOpticalLayout::Register();
//   // the host, when it shows the device:
//   FBComponent* panel = orhost::CreateRegistered("UI_Associated_ClassName", "TrelmDeviceOptical",
//                                                 "", nullptr, device->GetHIObject());
//
// The panel keeps only its own copies of the stream switches, the axis mapping and the
// pause state, taken from the device when it is created; it does not own the device.
// While the host's user interface is idle it enables its controls after the device's
// state (Locked, Online, mStreamStarted); when the device goes offline it releases a pause.
// The "Remove Unused Characters" button stands in the region "ButtonReset", below the
// pause button, enabled while the device is online. A stored axis mapping that names no
// entry of the coordinate-frame list (e.g. 7) shows no entry and is left in force.
//
// Threads: the handlers run on the host's user-interface thread, except the device's
// status change, which runs on whatever thread writes the device's online flag (a device
// operation on the main thread). The pause state is therefore guarded by mPauseMutex; it is
// held only around the device's SetLivePaused (which takes the reader's pause lock, later
// in the lock order of device/optical_device.h) and never while waiting for the device's
// template lock.
#pragma once

#include "device/optical_device.h"

#include <fbsdk/fbsdk.h>

#include <mutex>

class TrelmDeviceOpticalLayout : public ORSDK2019::FBDeviceLayout {
public:
    // The panel's type id, taken from FBPlug::mGlobalTypeInfo by AssignTypeId.
    static int TypeInfo;
    // Takes the next host type id once per process; later calls keep the first id. Called
    // while the plug-in library loads, right after TrelmSimpleDeviceOptical::AssignTypeId.
    static void AssignTypeId();
    // Registers the panel under ("UI_Associated_ClassName", "TrelmDeviceOptical") with the
    // layout factory; at most once per process (safe against simultaneous first callers).
    static void Register();
    // The layout factory: a panel for the device whose handle is data, allocated with the
    // host allocator and marked as allocated by the plug-in; null, with nothing left
    // behind, when FBCreate fails (also when data designates no TrelmSimpleDeviceOptical).
    static ORSDK2019::HIObject CreateForHost(ORSDK2019::HIObject owner, const char* name, void* data);

    explicit TrelmDeviceOpticalLayout(ORSDK2019::FBDevice* device);

    // ---- Class identity -------------------------------------------------------------
    const char* ClassName() const override { return "TrelmDeviceOpticalLayout"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;
    void FBDelete() override;

    // ---- Lifecycle ------------------------------------------------------------------
    bool FBCreate() override;
    void FBDestroy() override;

    // ---- The panel's own steps ------------------------------------------------------
    void CreateRegions();
    void ConfigurePanel();
    void FillControls();
    void ApplyPanelState();

    // ---- Event handlers -------------------------------------------------------------
    void OnServerAddressChange(ORSDK2019::HISender sender, ORSDK2019::HKEvent event);
    void OnServerPortChange(ORSDK2019::HISender sender, ORSDK2019::HKEvent event);
    void OnAxisMappingChange(ORSDK2019::HISender sender, ORSDK2019::HKEvent event);
    void OnStreamBonesClick(ORSDK2019::HISender sender, ORSDK2019::HKEvent event);
    void OnStreamMarkersClick(ORSDK2019::HISender sender, ORSDK2019::HKEvent event);
    void OnStreamUnlabeledMarkersClick(ORSDK2019::HISender sender, ORSDK2019::HKEvent event);
    void OnMarkerCountChange(ORSDK2019::HISender sender, ORSDK2019::HKEvent event);
    void OnUseTimecodeClick(ORSDK2019::HISender sender, ORSDK2019::HKEvent event);
    void OnKeyEveryFrameClick(ORSDK2019::HISender sender, ORSDK2019::HKEvent event);
    void OnStripCharacterNameClick(ORSDK2019::HISender sender, ORSDK2019::HKEvent event);
    void OnPauseClick(ORSDK2019::HISender sender, ORSDK2019::HKEvent event);
    void OnRemoveUnusedCharactersClick(ORSDK2019::HISender sender, ORSDK2019::HKEvent event);
    void OnTabChange(ORSDK2019::HISender sender, ORSDK2019::HKEvent event);
    void OnIdle(ORSDK2019::HISender sender, ORSDK2019::HKEvent event);
    void OnDeviceStatusChange(ORSDK2019::HISender sender, ORSDK2019::HKEvent event);

    // ---- Members, in declaration order ----------------------------------------------
    ORSDK2019::FBTabPanel mTabPanel;
    ORSDK2019::FBLabel mLabelNetworkAddress;
    ORSDK2019::FBEdit mEditNetworkAddress;
    ORSDK2019::FBLabel mLabelNetworkPort;
    ORSDK2019::FBEdit mEditNetworkPort;
    ORSDK2019::FBLayout mMainLayout;
    ORSDK2019::FBLabel mLabelAxisMapping;
    ORSDK2019::FBList mListAxisMapping;
    int mAxisMapping = 0;
    ORSDK2019::FBButton mButtonEnableBones;
    bool mStreamBones = false;
    ORSDK2019::FBButton mButtonEnableMarkers;
    bool mStreamMarkers = false;
    ORSDK2019::FBButton mButtonEnableUnlabeledMarkers;
    bool mStreamUnlabeledMarkers = false;
    ORSDK2019::FBLabel mLabelUnlabeledMarkerCount;
    ORSDK2019::FBEdit mEditUnlabeledMarkerCount;
    ORSDK2019::FBButton mButtonEnableTimecode;
    ORSDK2019::FBButton mButtonEnableKeyEveryFrame;
    ORSDK2019::FBButton mButtonEnableStripCharName;
    ORSDK2019::FBButton mButtonPause;
    // Guarded by mPauseMutex, together with mButtonPause's caption.
    bool mLivePaused = false;
    ORSDK2019::FBButton mButtonRemoveUnusedCharacters;
    ORSDK2019::FBLabel mLabelVersionInfo;
    ORSDK2019::FBSystem mSystem;
    TrelmSimpleDeviceOptical* mDevice = nullptr;
    std::mutex mPauseMutex;

private:
    // Sets the pause state and the button's caption together and tells the device;
    // the caller holds mPauseMutex.
    void SetPausedLocked(bool paused);
};

// TrelmSimpleDeviceOptical: the optical motion-capture device that the host lists under
// "Trelm Stream Device". It reads subjects, segments, labeled and unlabeled markers and
// timecode from a motion-capture server through its TrelmDataReader, publishes them as a
// tree of model templates with output animation nodes, binds scene models to them, writes
// live values at every evaluation and keys them while the host records.
//
//   // what the host does (see plugin/registration.h for the factory):
//   ORSDK2019::HIObject handle = TrelmSimpleDeviceOptical::CreateForHost(nullptr, "Trelm", nullptr);
//   auto* device = static_cast<TrelmSimpleDeviceOptical*>(ORSDK2019::FBGetFBObject(handle));
//   device->DeviceOperation(ORSDK2019::kOpInit);
//   device->DeviceOperation(ORSDK2019::kOpStart);   // connects, 5 s time-out
//   ...                                              // bind, evaluate, record
//   device->DeviceOperation(ORSDK2019::kOpDone);    // deletes its models and templates
//   device->FBDelete();
//
// Ownership: the device owns its reader and its settings file (both released by FBDestroy).
// Templates, animation nodes, scene models, namespaces and reference-time entries are host
// objects; the device keeps pointers to them and deletes them only in the character
// clean-up (RemoveUnusedCharacters) and at shutdown (DeleteCreatedModels,
// DestroyTemplateTree).
//
// Threads: the host calls the device from several threads: main (device operations,
// binding notifications, scene store/retrieve, character clean-up), evaluation
// (AnimationNodeNotify), device input (DeviceIONotify) and user interface (idle and panel
// events, i.e. the setters). The plug-in starts no thread of its own.
//
// Lock order (never take these in another order; every wait is bounded):
//   1. mTemplateMutex (this device; recursive) guards the template tree, the six
//      name->template/node maps, mCreatedModels, mRootTemplate, mRootTemplateIndex and
//      mModelBound. Main-thread operations wait at most kLockWaitMs; the evaluation and
//      input threads wait at most kCallbackLockWaitMs and skip the cycle (the nodes keep
//      their previous values) rather than block.
//   2. the reader's mDataMutex (catalogue and per-frame values), at most 500 ms.
//   3. the reader's mLivePausedMutex (the live-pause flag), at most 500 ms.
// No host callback waits more than about 500 ms. Scene retrieval and RemoveUnusedCharacters
// take 1 then 2, so they never see or make a half-built catalogue. Node values need no lock:
// the host's FBAnimationNode::WriteData/ReadData are atomic per node.
//
// Flags read across threads (stream switches, timecode, pause, online-on-first-bind, ...)
// are atomics; the record times are written and read only by the host's transport and
// recording callbacks.
#pragma once

#include <fbsdk/fbsdk.h>
#include <os/os_services.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TrelmDataReader;
struct SegmentInfo;
struct MarkerInfo;

class TrelmSimpleDeviceOptical : public ORSDK2019::FBDevice {
public:
    using FBModelTemplate = ORSDK2019::FBModelTemplate;
    using FBAnimationNode = ORSDK2019::FBAnimationNode;
    using FBModel = ORSDK2019::FBModel;
    using TemplateMap = std::map<std::string, FBModelTemplate*>;
    using NodeMap = std::map<std::string, FBAnimationNode*>;

    // The class's type id. Taken from FBPlug::mGlobalTypeInfo by AssignTypeId, which the
    // plug-in library calls while it loads (after its library object, before the panel).
    static int TypeInfo;
    // Takes the next host type id once per process; later calls keep the first id.
    static void AssignTypeId();

    // The device factory the host registers: allocates with the host allocator, marks the
    // object as allocated by the plug-in, sets its unique class name "TrelmDeviceOptical"
    // and runs FBCreate; null (and nothing left behind) when FBCreate fails.
    static ORSDK2019::HIObject CreateForHost(ORSDK2019::HIObject owner, const char* name, void* data);

    // Longest wait for mTemplateMutex on the main and user-interface threads.
    static constexpr std::uint32_t kLockWaitMs = 500;
    // Longest wait for mTemplateMutex on the evaluation and input threads, which skip the
    // cycle instead of blocking the host.
    static constexpr std::uint32_t kCallbackLockWaitMs = 5;
    // Longest time one input notification spends keying queued frames; a longer backlog is
    // keyed on by the next notifications (the client's queue holds it meanwhile).
    static constexpr std::int64_t kFrameKeyingBudgetMs = 200;
    // Longest time Start waits for the server.
    static constexpr int kConnectTimeoutSeconds = 5;
    // Most unlabeled-marker slots the device asks for, the reader's own bound
    // (TrelmDataReader::kMaxUnlabeledMarkerSlots): more than one frame of the stream can
    // carry. A count from the settings file, the panel or a scene is kept within
    // 0..kMaxUnlabeledMarkerCount, so it also fits the scene file's 32-bit field.
    static constexpr std::int64_t kMaxUnlabeledMarkerCount = 65536;
    // Room for any 64-bit count in decimal with its sign and terminator.
    static constexpr std::size_t kCountTextSize = std::numeric_limits<std::int64_t>::digits10 + 3;

    explicit TrelmSimpleDeviceOptical(const char* name);
    ~TrelmSimpleDeviceOptical() override;

    // ---- Class identity -------------------------------------------------------------
    const char* ClassName() const override { return "TrelmSimpleDeviceOptical"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;
    void FBDelete() override;

    // ---- Lifecycle and operations (device_operations.cpp) ---------------------------
    bool FBCreate() override;
    void FBDestroy() override;
    // Creates the reader and settings file when missing and resets the per-run flags.
    void EnsureObjects();
    // 0 Init, 1 Start, 3 Stop, 4 Reset, 5 Shutdown; other codes go to FBDevice.
    bool DeviceOperation(ORSDK2019::kDeviceOperations operation) override;
    bool Init();
    bool Start();
    bool Stop();
    bool Reset();
    bool Shutdown();
    bool ModelTemplateUnBindNotify(int index, FBModelTemplate* modelTemplate) override;

    // ---- Live evaluation (device_evaluation.cpp) -------------------------------------
    bool AnimationNodeNotify(FBAnimationNode* node, ORSDK2019::FBEvaluateInfo* info) override;
    // Write the latest sample (or zeros when clear) into the output nodes of one kind;
    // nothing unless the device is online and bound.
    void WriteMarkerNodes(ORSDK2019::FBEvaluateInfo* info, bool clear);
    void WriteUnlabeledMarkerNodes(ORSDK2019::FBEvaluateInfo* info, bool clear);
    void WriteSegmentNodes(ORSDK2019::FBEvaluateInfo* info, bool clear);

    // ---- Scene persistence (device_persistence.cpp) ----------------------------------
    bool FbxStore(ORSDK2019::FBFbxObject* object, ORSDK2019::kFbxObjectStore phase) override;
    bool FbxRetrieve(ORSDK2019::FBFbxObject* object, ORSDK2019::kFbxObjectStore phase) override;
    void StoreBones(ORSDK2019::FBFbxObject* object);
    void StoreMarkers(ORSDK2019::FBFbxObject* object);
    void RetrieveBones(ORSDK2019::FBFbxObject* object);
    void RetrieveMarkers(ORSDK2019::FBFbxObject* object);

    // ---- Recording and reference time (device_recording.cpp) -------------------------
    bool DeviceTransportNotify(ORSDK2019::kTransportMode mode, ORSDK2019::FBTime time,
                               ORSDK2019::FBTime systemTime) override;
    void DeviceIONotify(ORSDK2019::kDeviceIOs action, ORSDK2019::FBDeviceNotifyInfo& info) override;
    void RecordingInitAnimation(FBAnimationNode* node) override;
    void RecordingDoneAnimation(FBAnimationNode* node) override;
    // Key every labeled marker's (every segment's) nodes at recordTime with the values
    // evaluation last wrote into them; with fromRecords, with the values of the frame just
    // taken, as evaluation would write them (keying every frame).
    void RecordMarkerKeys(ORSDK2019::FBTime recordTime, bool fromRecords = false);
    void RecordSegmentKeys(ORSDK2019::FBTime recordTime, bool fromRecords = false);
    // Both of the above, for the kinds the reader streams.
    void KeySample(ORSDK2019::FBTime recordTime, bool fromRecords);

    // ---- Model binding (device_binding.cpp) ------------------------------------------
    bool ModelTemplateBindNotify(FBModel* model, int index, FBModelTemplate* modelTemplate) override;
    void BindModels();
    void ShowSegmentModels(bool show);
    void ShowMarkerModels(bool show);
    void ShowUnlabeledMarkerModels(bool show);
    // Depth-first search below model for a model named exactly name; null when none.
    FBModel* FindDescendantModel(FBModel* model, const std::string& name);
    bool IsSubjectTemplate(FBModelTemplate* modelTemplate);
    // How many subject, marker and segment templates the device keeps (under mTemplateMutex).
    std::size_t TemplateCount() const
    {
        return mSubjectTemplates.size() + mMarkerTemplates.size() + mSegmentTemplates.size();
    }

    // ---- Model template tree (device_templates.cpp) ----------------------------------
    // False when the catalogue could not be refreshed from the server (or the tree could
    // not be had): the tree is then left as it was.
    bool BuildModelTemplates();
    FBModelTemplate* GetSubjectTemplate(const std::string& subjectName, FBModelTemplate* parent);
    FBModelTemplate* CreateMarkerTemplate(const std::string& key, const MarkerInfo& marker);
    FBModelTemplate* CreateSegmentTemplate(const std::string& key, const SegmentInfo& segment);
    // The template filed under key in mSegmentTemplates (segment) or mMarkerTemplates.
    FBModelTemplate* FindTemplate(const char* key, bool segment);
    // The template at or below from whose child list holds target; null when none.
    FBModelTemplate* FindParentTemplate(FBModelTemplate* from, FBModelTemplate* target);
    void RemoveSubjectTemplate(FBModelTemplate* subjectTemplate);
    // The text before / after the first ':' of name; the whole name when there is no ':'
    // or it is the first character.
    static std::string NamespaceOf(const std::string& name);
    static std::string ShortNameOf(const std::string& name);

    // ---- Per-sample node layout (device_node_layout.cpp) -----------------------------
    // The output nodes of every record of the reader's flat layout, at the same positions
    // (null where a record has no node), so that evaluation and keying walk arrays beside
    // the reader's, not maps. Guarded by mTemplateMutex; made from the node maps and the
    // reader's layout, again whenever either changed.
    struct NodeLayout {
        std::uint64_t generation = 0;                       // the reader's mLayoutGeneration it was made for
        bool stale = true;                                  // a node map changed since
        std::vector<FBAnimationNode*> markers;              // by mMarkerLayout position
        std::vector<FBAnimationNode*> unlabeled;            // by mUnlabeledLayout position
        std::vector<FBAnimationNode*> segmentTranslations;  // by mSegmentLayout position
        std::vector<FBAnimationNode*> segmentRotations;
    };
    // The layout, made again first when it is out of date (which allocates: after a build, a
    // rebuild or a clean-up, never between two samples). The caller holds mTemplateMutex and
    // the reader's data lock.
    const NodeLayout& CurrentNodeLayout();
    // Every change to a node map calls this (under mTemplateMutex).
    void InvalidateNodeLayout() { mNodeLayout.stale = true; }
    // Runs write() while holding mTemplateMutex and the reader's data lock, when the device
    // is online with its model bound; skipped when either lock is not had within kLockWaitMs
    // (the nodes keep their values). The node writers' one way in (device_evaluation.cpp).
    template <class Write>
    void WithNodesLocked(Write&& write);

    // ---- Settings (device_settings.cpp) ----------------------------------------------
    // Reads every key of "@TrelmOpticalDevice.txt" section "Lumbrel", applies it and writes
    // it back normalised; the address and port only when readConnection.
    void LoadSettings(bool readConnection);
    // Each setter applies the value to the reader and writes it to the settings file at
    // once; without a reader they do nothing (SetStripCharacterName excepted).
    void SetHostAddress(const char* address);
    ORSDK2019::FBString GetHostAddress();
    void SetHostPort(const char* port);
    ORSDK2019::FBString GetHostPort();
    void SetAxisMapping(int mapping);
    void SetStreamBones(bool on);
    void SetStreamMarkers(bool on);
    void SetStreamUnlabeledMarkers(bool on);
    // The count is kept within 0..kMaxUnlabeledMarkerCount.
    void SetUnlabeledMarkerCount(std::int64_t count);
    // The reader's slot count in decimal (a copy, safe to keep); empty without a reader.
    ORSDK2019::FBString GetUnlabeledMarkerCount();
    void SetUseTimecode(bool on);
    // Key every frame the stream sends, at its own rate, instead of sampling; in force from
    // the next transport start.
    void SetKeyEveryFrame(bool on);
    void SetStripCharacterName(bool on);
    void SetLivePaused(bool on);

    // ---- Character clean-up (device_cleanup.cpp) -------------------------------------
    // Removes every character of the bound root model whose subject the reader no longer
    // lists, with its models, templates, output nodes and namespace.
    void RemoveUnusedCharacters();
    // Shutdown: deletes the created root models that are still binding roots.
    void DeleteCreatedModels();
    // Shutdown: takes the template tree apart and deletes templates and output nodes.
    void DestroyTemplateTree();
    // Deletes every descendant of model (deepest first, last child first); model stays.
    void DeleteModelChildren(FBModel* model);
    // Clears the bound model of a template and of its whole subtree, children first.
    void UnbindTemplateTree(FBModelTemplate* modelTemplate);

    // ---- Fields, in declaration order -------------------------------------------------
    std::unique_ptr<TrelmDataReader> mDataReader;
    std::atomic<bool> mStreamStarted{false};
    TemplateMap mSubjectTemplates;
    TemplateMap mSegmentTemplates;
    TemplateMap mMarkerTemplates;
    NodeMap mSegmentTranslationNodes;
    NodeMap mSegmentRotationNodes;
    NodeMap mMarkerTranslationNodes;
    FBModelTemplate* mRootTemplate = nullptr;
    int mRootTemplateIndex = -1;
    int mAnimationNodeCount = 0;
    std::string mModelName;
    std::atomic<bool> mStreamBones{false};
    std::atomic<bool> mStreamMarkers{false};
    std::atomic<bool> mStreamUnlabeledMarkers{false};
    // Formatting buffer of the slot count; written only under mSettingsMutex.
    char mUnlabeledMarkerCountText[kCountTextSize] = {};
    std::atomic<int> mAxisMapping{0};
    std::atomic<bool> mStripCharacterName{false};
    std::atomic<bool> mLivePaused{false};
    std::atomic<bool> mUseTimecode{false};
    std::atomic<bool> mKeyEveryFrame{false};
    std::atomic<int> mReferenceTimeIndex{-1};
    ORSDK2019::FBReferenceTime mReferenceTime;
    std::vector<FBModel*> mCreatedModels;
    ORSDK2019::FBPlayerControl mPlayerControl;
    ORSDK2019::FBSystem mSystem;
    std::unique_ptr<ORSDK2019::FBConfigFile> mConfigFile;
    bool mRestoredFromScene = false;
    std::atomic<bool> mModelBound{false};
    ORSDK2019::FBString mVersionText;
    ORSDK2019::FBTime mRecordStartTime;
    ORSDK2019::FBTime mRecordStopTime;
    std::atomic<bool> mRecording{false};
    bool mOnlineOnFirstBind = true;
    // Lock 1 of the lock order above.
    os::TimedMutex mTemplateMutex;
    NodeLayout mNodeLayout;
    // Guards mConfigFile and mUnlabeledMarkerCountText (panel and main thread both write
    // them); taken alone, never while waiting for another lock.
    std::mutex mSettingsMutex;

    // ---- Lost stream (device_recording.cpp) -------------------------------------------
    // Texts of a started device whose stream stopped (the reader's IsStreamLost). The input
    // notification shows them, takes the device offline and keeps them until a Start
    // (a Reset that reconnects) replaces them.
    static constexpr const char* kStreamLostStatus = "Connection lost";
    static constexpr const char* kStreamLostInformation =
        "Connection to the server lost: no data since then. Reset the device to reconnect.";
    // Status of a binding refused because the catalogue could not be read from the server.
    static constexpr const char* kBindingRefusedStatus =
        "Binding refused: no frame from the server to build the catalogue from";
    // Set when the loss was told; cleared by Start.
    std::atomic<bool> mStreamLost{false};
    // A stream that comes later than this (the reader's StreamLateMs) is told once in the
    // information, until a Start: live values and keys (keyed when sampled) lag the stage.
    // It is told once it has lasted kLateStreamLastsMs (mStreamLateSinceMs: the monotonic
    // time of the first sample of the lateness, 0 while the stream comes in time).
    static constexpr std::int64_t kLateStreamMs = 1000;
    static constexpr std::int64_t kLateStreamLastsMs = 500;
    static constexpr std::string_view kLateStreamInformation = "The stream comes late: ";
    std::atomic<bool> mStreamLateTold{false};
    std::atomic<std::int64_t> mStreamLateSinceMs{0};
    void TellStreamLate();
    // Set by a successful Start: the input notification restarts the reader's sampling
    // clock and keys nothing of the first sample, whose keys would carry the node values
    // of before the Start (keys take what evaluation last wrote). Matters for a Reset
    // during a recording.
    std::atomic<bool> mStreamRestarted{false};
    // Whether the next sample is keyed; the input notification's own.
    bool mKeyNextSample = true;
    // Tells a loss of the stream once: texts, offline. Input thread.
    void TellStreamLost();
    // At the end of a take keyed every frame: keys, in order, the frames that came before
    // the stop and that no input notification reached yet (a host that fell behind the
    // stream), for at most kFrameKeyingBudgetMs, under mTemplateMutex as an input
    // notification keys. Returns the frames it left unkeyed. Transport thread.
    std::uint32_t KeyFramesLeftAtStop();
    // Set by KeyFramesLeftAtStop while it keys; under mTemplateMutex.
    bool mKeyingFramesLeftAtStop = false;
    // At the end of a take keyed every frame: the information names the frames the take
    // misses, if any: those the client's full queue dropped during it (the keys leave their
    // gap) and the `left` that KeyFramesLeftAtStop could not key (the take ends early).
    // Transport thread.
    void TellFramesMissingFromTake(std::uint32_t left);

private:
    // The text stored under key in section "Lumbrel", or fallback (a copy).
    std::string ReadSetting(const char* key, const char* fallback);
    void WriteSetting(const char* key, const std::string& value);
    // Formats the reader's slot count into mUnlabeledMarkerCountText and returns a copy.
    std::string FormatUnlabeledMarkerCount(bool asInt32);
};

// Scene models, model templates and animation nodes.
//
// A model's whole label name ("Alpha:RootNode") is its LongName; the text before the first
// ':' is its namespace in the scene (FBScene). Creating a model puts it in the current
// scene (FBScene::GetModels, in creation order); deleting it takes it out of its parent's
// child list and out of the scene, leaves its children without a parent, and clears every
// template's bound model and device binding root that pointed at it.
//
//   auto* null = new FBModelNull("Alpha:RootNode");
//   root->Children.Add(null);                       // re-parents null under root
//   FBModel* found = FBFindModelByLabelName("Alpha:RootNode");
//   null->FBDelete();
//
// Threads: every property and list is thread-safe on its own; a walk over a model tree
// while another thread rebuilds it sees each list either before or after a change.
#pragma once

#include "fbsdk/fbcore.h"
#include "fbsdk/fbmath.h"
#include "fbsdk/fbtime.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace FBSDK_API ORSDK2019 {
class FBModel;
}

namespace orsdk {

struct ModelReferences;

// Where the host files a property that refers to a scene model (a template's bound model,
// a device's binding root), kept beside the property by its owner: the properties that
// refer to one model form a list through their filings, headed in the model, so filing one
// is a few pointer writes and deleting a model finds exactly its references. Only the
// host's reference bookkeeping (model_references.cpp) reads or writes it, under its lock.
class ModelReferenceFiling {
    friend struct ModelReferences;
    ORSDK2019::FBProperty<ORSDK2019::FBModel*>* mProperty = nullptr;  // null while untracked
    ORSDK2019::FBModel* mModel = nullptr;                             // the model it is filed under
    ModelReferenceFiling* mPrevious = nullptr;
    ModelReferenceFiling* mNext = nullptr;
};

}  // namespace orsdk

namespace FBSDK_API ORSDK2019 {

class FBBox;
class FBEvaluateInfo;
class FBModelTemplate;

enum FBModelShadingMode {
    kFBModelShadingDefault = 0,
    kFBModelShadingHard = 1,
    kFBModelShadingFlat = 2,
    kFBModelShadingLight = 3,
    kFBModelShadingTexture = 4
};

enum FBInterpolation { kFBInterpolationConstant = 0, kFBInterpolationLinear = 1, kFBInterpolationCubic = 2 };
enum FBTangentMode { kFBTangentModeAuto = 0, kFBTangentModeTCB = 1, kFBTangentModeUser = 2 };

// One key of a three-component animation curve.
struct FBAnimationKey {
    FBTime mTime;
    double mValue[3];
    FBInterpolation mInterpolation;
    FBTangentMode mTangentMode;
};

class FBAnimationNode;
using FBPropertyListAnimationNode = FBPropertyList<FBAnimationNode>;
using FBPropertyListModel = FBPropertyList<FBModel>;
using FBPropertyListModelTemplate = FBPropertyList<FBModelTemplate>;

// The lists that hold an entry (a node in templates' AnimationNodes, a template in a
// Children list or a device's ModelTemplate), kept by the entry so that it leaves them all
// when it dies. The SDK's own bookkeeping: only the entry's class reaches it.
template <class Entry>
class ListHolders {
    friend Entry;
    using List = FBPropertyList<Entry>;

    void Add(List* list)
    {
        std::lock_guard lock(mMutex);
        mLists.push_back(list);
    }
    void Remove(List* list)
    {
        std::lock_guard lock(mMutex);
        if (auto found = std::find(mLists.begin(), mLists.end(), list); found != mLists.end()) mLists.erase(found);
    }
    // Takes entry out of every list that holds it; each list's Remove calls back into Remove.
    void LeaveAll(Entry* entry)
    {
        std::vector<List*> lists;
        {
            std::lock_guard lock(mMutex);
            lists = mLists;
        }
        for (List* list : lists) list->Remove(entry);
    }

    std::mutex mMutex;
    std::vector<List*> mLists;
};

// A channel of three doubles ("Lcl Translation" in cm, "Lcl Rotation" in degrees): a
// device's output node (made by FBDevice::AnimationNodeOutCreate, owned by the device) or
// a take's recorded curve (owned by the take).
//
// WriteData and ReadData take no lock: the value is published whole (a version count that
// is odd while a write is under way, as a sequence lock), so a reader on any thread never
// sees half of a write, and a device writing thousands of nodes per evaluation pays for
// the values only. Writes to one node come from one thread at a time (the device's
// evaluation, or a writer it serialises with it); neither call allocates.
//
// KeyAdd records into the node's curve: keys stay sorted by time and a key at the time of
// an existing one replaces it. The keys lie in one contiguous block that doubles when full;
// appending in time order within the block takes no lock, so keys come from one recording
// thread at a time per curve. GetKeys, GetKeyCount and the scene's save read the curve from
// any thread, also while it is being recorded into.
//
// Growth off the keying thread: while a take is recorded the host's idle calls MakeRoomAhead
// on its curves, which prepares the next, twice as large block on the idle thread (keys
// copied into it as they come); the KeyAdd that finds its block full takes that block over
// with the few keys since the last copy, and allocates nothing. Only a curve filled faster
// than the idle comes round grows in KeyAdd itself.
//
// Recording: the host's default FBDevice::RecordingInitAnimation points a node at the
// current take's curve for it (GetAnimationToRecord); until then, and after
// RecordingDoneAnimation, GetAnimationToRecord is null and a device keys the node itself.
//
// Storage: nodes are made by the host (new) and destroyed with FBDelete, never on the
// stack or as members (the destructor is protected), and the class is final (a slab's
// cells are this class's size). What a sample touches of a node (its value, record target
// and curve's end) is one cache line kept apart from the node, in the slab the node came
// from: the nodes of one slab have their lines side by side in the order the nodes were
// made, so a device's pass over the thousands of nodes it made in one go reads and writes
// consecutive lines rather than one line in each scattered node.
//
//   auto* node = new FBAnimationNode(0, "Alpha:Head", "Lcl Translation");
//   node->WriteData(position);
//   node->FBDelete();
class FBAnimationNode final : public FBComponent {
public:
    static int TypeInfo;
    FBAnimationNode(int userId, const char* name, const char* dataType);
    const char* ClassName() const override { return "FBAnimationNode"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;

    // Both take and give three doubles; false for a null pointer.
    bool WriteData(const double* data, FBEvaluateInfo* info = nullptr);
    bool ReadData(double* data, FBEvaluateInfo* info = nullptr) const;
    // False for null data.
    bool KeyAdd(const FBTime& time, const double* data, FBInterpolation interpolation = kFBInterpolationCubic,
                FBTangentMode tangentMode = kFBTangentModeAuto);
    // The node that recording keys into; null when the node records into itself.
    FBAnimationNode* GetAnimationToRecord() const;
    // Buffer type: false for local values, true for global.
    void SetBufferType(bool global);
    bool GetBufferType() const;

    int GetUserId() const { return mUserId; }
    const std::string& GetDataType() const { return mDataType; }
    // The box (device) whose output node this is; null for a take's curve.
    FBBox* GetOwner() const { return mOwner; }
    int GetKeyCount() const;
    // Drops every key (the block keeps its size); a writer's call, like KeyAdd.
    void ClearKeys();

    // From the node slabs (see Storage above); the size is this class's own.
    static void* operator new(std::size_t size);
    static void operator delete(void* node, std::size_t size);

protected:
    ~FBAnimationNode() override;

private:
    friend class orsdk_host::HostSide;
    // The keyed curve, in time order.
    std::vector<FBAnimationKey> GetKeys() const;
    // Calls visit(const FBAnimationKey&) for each key in time order, as GetKeys reads them
    // but without a copy (visit must not call the node).
    template <class Visit>
    void VisitKeys(Visit&& visit) const
    {
        std::lock_guard lock(mKeysMutex);
        const Channel& channel = GetChannel();
        const std::size_t count = channel.keyCount.load(std::memory_order_acquire);
        const FBAnimationKey* const keys = channel.keys.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < count; ++i) visit(keys[i]);
    }
    // Room for count keys in all, so adding them in time order allocates once; a writer's
    // call, like KeyAdd.
    void ReserveKeys(std::size_t count);
    // Any thread (the host's idle): once the keys fill half the block, makes the block
    // KeyAdd moves to when this one is full, twice its size, and copies the keys so far into
    // it; frees the block KeyAdd left last time; makes the pages the next keys go to
    // resident, so that the keying thread does not take the page faults. Allocates; never
    // on the keying thread.
    void MakeRoomAhead();
    // Any thread: frees what MakeRoomAhead prepared (the recording has ended).
    void DropRoomAhead();
    // Recording redirects keys to another node (a take's curve); null undoes it.
    void SetAnimationToRecord(FBAnimationNode* target);

    friend class FBBox;
    friend class FBModelTemplate;
    void AddHolder(FBPropertyListAnimationNode* list) { mHolders.Add(list); }
    void RemoveHolder(FBPropertyListAnimationNode* list) { mHolders.Remove(list); }

    // Growth of the key block, keys added out of time order, and every reader of the keys.
    bool KeyAddSlow(const FBAnimationKey& key);
    // Into a full block, the block MakeRoomAhead prepared (false when there is none big
    // enough); mKeysMutex held.
    bool TakeRoomAhead(std::size_t count);
    // MakeRoomAhead's, under mKeysMutex: the pages of the block's next keys made resident.
    void MakeNextKeysResident();

    static constexpr std::size_t kFirstKeyBlock = 16;  // keys

    // What a sample touches of the node, in one cache line of the node's slab (see Storage
    // above): the value, the record target and the curve's end, where an append in time
    // order compares with lastKeyTime instead of loading the block's last key.
    struct Channel {
        std::atomic<std::uint32_t> valueVersion{0};  // odd while a write is under way
        std::uint32_t keyCapacity = 0;               // keys the block holds; the writer's
        std::atomic<double> value[3] = {0.0, 0.0, 0.0};
        std::atomic<FBAnimationNode*> recordTarget{nullptr};
        std::atomic<std::size_t> keyCount{0};  // keys readers may see
        // Block of keyCapacity, changed by the writer under mKeysMutex; atomic so that
        // GetAnimationToRecord may look at a target's next slot from any thread.
        std::atomic<FBAnimationKey*> keys{nullptr};
        FBTime lastKeyTime;  // of keys[keyCount - 1]; the writer's
    };
    // The node's line, found from the node's address alone (no load).
    Channel& GetChannel() const;

    const int mUserId;
    const std::string mDataType;
    FBBox* mOwner = nullptr;
    std::atomic<bool> mGlobal{true};
    mutable std::mutex mKeysMutex;  // the block's pointer and capacity, keys not at the end
    // Under mKeysMutex: the next block (keys [0, mAheadCopied) already in it) and the one
    // KeyAdd left behind when it moved, freed by the next MakeRoomAhead.
    FBAnimationKey* mAheadKeys = nullptr;
    std::size_t mAheadCapacity = 0;
    std::size_t mAheadCopied = 0;
    FBAnimationKey* mLeftKeys = nullptr;
    // Under mKeysMutex: the keys of the block below this index lie in pages made resident
    // (MakeRoomAhead makes them so a stretch ahead of the writer; 0 for a new block).
    std::size_t mResidentTo = 0;
    ListHolders<FBAnimationNode> mHolders;  // template lists that hold this node
};

}  // namespace ORSDK2019

namespace orsdk::node_slab {

// Where the host keeps animation nodes: slabs of kSlabBytes, each on a kSlabBytes boundary,
// holding kNodesPerSlab channel lines and then as many node cells (a node's storage, rounded
// up to whole lines). Node k of a slab has line k.
inline constexpr std::size_t kLine = 64;
inline constexpr std::size_t kSlabBytes = std::size_t{1} << 18;
inline constexpr std::size_t kCellBytes = (sizeof(ORSDK2019::FBAnimationNode) + kLine - 1) / kLine * kLine;
inline constexpr std::size_t kNodesPerSlab = kSlabBytes / (kLine + kCellBytes);
inline constexpr std::size_t kLinesBytes = kNodesPerSlab * kLine;

// The address of the channel line of the cell at `cell`: computed, not loaded.
inline std::uintptr_t LineOf(std::uintptr_t cell)
{
    const std::uintptr_t first = cell & ~std::uintptr_t{kSlabBytes - 1};
    return first + (cell - first - kLinesBytes) / kCellBytes * kLine;
}

}  // namespace orsdk::node_slab

namespace FBSDK_API ORSDK2019 {

inline FBAnimationNode::Channel& FBAnimationNode::GetChannel() const
{
    static_assert(sizeof(Channel) == orsdk::node_slab::kLine);
    return *reinterpret_cast<Channel*>(orsdk::node_slab::LineOf(reinterpret_cast<std::uintptr_t>(this)));
}

// The per-sample calls, defined here so that a device walking thousands of nodes per pass
// makes no call into the library per node and its loads of one node overlap those of the
// next.

inline bool FBAnimationNode::WriteData(const double* data, FBEvaluateInfo*)
{
    if (!data) return false;
    Channel& channel = GetChannel();
    const std::uint32_t version = channel.valueVersion.load(std::memory_order_relaxed);
    channel.valueVersion.store(version + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (int i = 0; i < 3; ++i) channel.value[i].store(data[i], std::memory_order_relaxed);
    channel.valueVersion.store(version + 2, std::memory_order_release);
    return true;
}

inline bool FBAnimationNode::ReadData(double* data, FBEvaluateInfo*) const
{
    if (!data) return false;
    const Channel& channel = GetChannel();
    for (;;) {
        const std::uint32_t before = channel.valueVersion.load(std::memory_order_acquire);
        if (before & 1u) continue;  // a write is under way on another thread
        for (int i = 0; i < 3; ++i) data[i] = channel.value[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (channel.valueVersion.load(std::memory_order_relaxed) == before) return true;
    }
}

inline bool FBAnimationNode::KeyAdd(const FBTime& time, const double* data, FBInterpolation interpolation,
                                    FBTangentMode tangentMode)
{
    if (!data) return false;
    // Recording appends in time order: into the block's free end, which no reader looks at
    // until the count says so. The key is written in place, field by field, not built first.
    Channel& channel = GetChannel();
    const std::size_t count = channel.keyCount.load(std::memory_order_relaxed);
    if (count < channel.keyCapacity && (count == 0 || channel.lastKeyTime < time)) {
        FBAnimationKey& key = channel.keys.load(std::memory_order_relaxed)[count];
        key.mTime = time;
        for (int i = 0; i < 3; ++i) key.mValue[i] = data[i];
        key.mInterpolation = interpolation;
        key.mTangentMode = tangentMode;
        channel.lastKeyTime = time;
        channel.keyCount.store(count + 1, std::memory_order_release);
        return true;
    }
    return KeyAddSlow({time, {data[0], data[1], data[2]}, interpolation, tangentMode});
}

inline FBAnimationNode* FBAnimationNode::GetAnimationToRecord() const
{
    FBAnimationNode* target = GetChannel().recordTarget.load(std::memory_order_acquire);
    // A device asks for the target just before it keys it, as a walk over many nodes does
    // for a block of them at a time: the lines of the slot the next key goes to start
    // loading here, so the key added a few nodes later finds them. A hint only, computed
    // as an address rather than a pointer: the slot may lie past the block (full, or
    // replaced by the writer meanwhile), and a prefetch never faults.
    if (target) {
        const Channel& curve = target->GetChannel();
        const std::uintptr_t slot = reinterpret_cast<std::uintptr_t>(curve.keys.load(std::memory_order_relaxed)) +
                                    curve.keyCount.load(std::memory_order_relaxed) * sizeof(FBAnimationKey);
        __builtin_prefetch(reinterpret_cast<const void*>(slot), 1, 3);
        __builtin_prefetch(reinterpret_cast<const void*>(slot + sizeof(FBAnimationKey) - 1), 1, 3);
    }
    return target;
}

// A scene model: a node of the scene hierarchy with local translation (cm) and rotation
// (XYZ Euler degrees, applied X first: R = Rz*Ry*Rx). Parent is kept by the host: change
// it through the new parent's Children.Add (or the old parent's Children.Remove).
class FBModel : public FBComponent {
public:
    static int TypeInfo;
    explicit FBModel(const char* name, HIObject object = nullptr);
    ~FBModel() override;
    const char* ClassName() const override { return "FBModel"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;

    // Adding a model re-parents it: it leaves its former parent's list. Adding the model
    // itself or one of its ancestors is refused (-1).
    FBPropertyListModel Children;
    FBProperty<FBModel*> Parent;
    FBPropertyBool Show{true};
    FBProperty<FBVector3d> Translation;
    FBProperty<FBVector3d> Rotation;
    FBProperty<FBModelShadingMode> ShadingMode{kFBModelShadingDefault};
    // The model's display colour; a marker's colour property is this one.
    FBProperty<FBColor> Color{FBColor(1.0, 1.0, 1.0)};

private:
    friend class orsdk_host::HostSide;
    // The model's global placement, composed from its own and its ancestors' local
    // translation and rotation. Row-major 4x4, column vectors (p' = M p), in cm.
    std::array<double, 16> GetGlobalMatrix() const;
    FBVector3d GetGlobalTranslation() const;

    bool AcceptChild(FBModel* child);
    void ForgetChild(FBModel* child);

    friend struct orsdk::ModelReferences;
    orsdk::ModelReferenceFiling* mReferences = nullptr;  // the first property that refers to this model

    // The scene's filing of this model, kept here so that filing one allocates nothing but
    // its name's entry; the scene's own, under the scene's lock.
    friend class FBScene;
    struct SceneFiling {
        bool filed = false;
        std::uint64_t order = 0;            // of creation in the scene
        const std::string* name = nullptr;  // the scene's key of the name it is filed under
        FBModel* previous = nullptr;        // in creation order
        FBModel* next = nullptr;
        FBModel* previousNamed = nullptr;  // among the models of that name, in creation order
        FBModel* nextNamed = nullptr;
    };
    SceneFiling mSceneFiling;
};

class FBModelNull : public FBModel {
public:
    static int TypeInfo;
    explicit FBModelNull(const char* name, HIObject object = nullptr);
    const char* ClassName() const override { return "FBModelNull"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;
};

// A marker; Is(FBModelMarker::TypeInfo) is the host's run-time test for one.
class FBModelMarker : public FBModel {
public:
    static int TypeInfo;
    explicit FBModelMarker(const char* name, HIObject object = nullptr);
    const char* ClassName() const override { return "FBModelMarker"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;
};

class FBModelSkeleton : public FBModel {
public:
    static int TypeInfo;
    explicit FBModelSkeleton(const char* name, HIObject object = nullptr);
    const char* ClassName() const override { return "FBModelSkeleton"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;
};

// The first model of the current scene, in creation order, whose label name is exactly
// name; null if none or name is null.
FBModel* FBFindModelByLabelName(const char* name);

enum FBModelTemplateStyle {
    kFBModelTemplateNone = 0,
    kFBModelTemplateNull = 1,  // a subject or group
    kFBModelTemplateMarker = 2,
    kFBModelTemplateRoot = 3,
    kFBModelTemplateSensor = 4,
    kFBModelTemplateSkeleton = 5,  // a segment
};

// A named placeholder that a device publishes and the user binds a scene model to. Its
// LongName is the name given at construction; the prefix is kept apart.
//
// A template remembers the template lists that hold it (a parent's Children, a device's
// ModelTemplate) and the node lists it holds: deleting it takes it out of every list that
// holds it and leaves its children and nodes alive (the device owns its nodes; a
// template's children are the device's to delete).
class FBModelTemplate : public FBComponent {
public:
    static int TypeInfo;
    FBModelTemplate(const char* prefix, const char* name, FBModelTemplateStyle style);
    ~FBModelTemplate() override;
    const char* ClassName() const override { return "FBModelTemplate"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;

    FBPropertyString Prefix;
    FBProperty<FBModelTemplateStyle> Style;
    // The bound scene model, or null.
    FBProperty<FBModel*> Model;
    FBPropertyListModelTemplate Children;
    FBPropertyListAnimationNode AnimationNodes;

private:
    friend class orsdk_host::HostSide;
    // Wires a template list owned by someone else (a device's ModelTemplate) so that its
    // entries know it holds them.
    static void TrackMembership(FBPropertyListModelTemplate& list);

    void AddHolder(FBPropertyListModelTemplate* list) { mHolders.Add(list); }
    void RemoveHolder(FBPropertyListModelTemplate* list) { mHolders.Remove(list); }

    ListHolders<FBModelTemplate> mHolders;
    orsdk::ModelReferenceFiling mModelFiling;  // Model's
};

}  // namespace ORSDK2019

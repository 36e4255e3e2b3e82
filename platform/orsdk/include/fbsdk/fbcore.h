// The host's object model: texts, handles, properties, events, lists, components and the
// class registry.
//
// Every host object derives from FBComponent and is allocated with the host allocator
// (FBComponent's operator new/delete), which counts live objects by class so that a test
// can show that nothing leaks (see orhost/live_objects.h).
//
// Properties are thread-safe values: the host reads and writes them from several threads
// (e.g. the online flag from the evaluation thread while a device operation sets it).
//
//   device->Status = "Initialized";
//   bool online = device->Online;
//   FBString text = device->Information;
#pragma once

#include "fbsdk/fbsdk_api.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace orsdk {

// A mutex of four bytes, for what the host keeps by the thousand: every property and list of
// every object (std::mutex takes forty). Uncontended, lock and unlock are one atomic
// operation each; a contended lock sleeps (std::atomic::wait) until the holder unlocks.
class CompactMutex {
public:
    void lock()
    {
        int expected = kFree;
        if (mState.compare_exchange_strong(expected, kLocked, std::memory_order_acquire)) return;
        // Marked contended, so that the holder's unlock wakes a sleeper.
        while (mState.exchange(kContended, std::memory_order_acquire) != kFree)
            mState.wait(kContended, std::memory_order_relaxed);
    }
    void unlock()
    {
        if (mState.exchange(kFree, std::memory_order_release) == kContended) mState.notify_one();
    }

private:
    static constexpr int kFree = 0;
    static constexpr int kLocked = 1;
    static constexpr int kContended = 2;
    std::atomic<int> mState{kFree};
};

// AddressTable: object addresses to small values in one flat open-addressing table (linear
// probing; erasing shifts the entries that follow back, so no tombstones pile up). The host
// files every component, every long list's entries and every box's output nodes in such
// tables: a scene of 65,536 markers makes about 200,000 components, and a table with a node
// per entry spent more on those nodes than on the components. Not thread-safe: the owner
// locks.
//
// A pointer from Find stays valid until the next Insert, Erase or Clear on the same table.
template <class Value>
class AddressTable {
public:
    // Files value under address unless it is filed already; the value filed under it.
    Value& Insert(const void* address, Value value = {})
    {
        if ((mCount + 1) * 2 > mSlots.size()) Grow();
        std::size_t at = SlotOf(address);
        for (; mSlots[at].address; at = (at + 1) & Mask())
            if (mSlots[at].address == address) return mSlots[at].value;
        mSlots[at] = {address, value};
        ++mCount;
        return mSlots[at].value;
    }
    const Value* Find(const void* address) const
    {
        if (mSlots.empty() || !address) return nullptr;
        for (std::size_t at = SlotOf(address); mSlots[at].address; at = (at + 1) & Mask())
            if (mSlots[at].address == address) return &mSlots[at].value;
        return nullptr;
    }
    Value* Find(const void* address) { return const_cast<Value*>(std::as_const(*this).Find(address)); }
    bool Contains(const void* address) const { return Find(address) != nullptr; }
    std::size_t Size() const { return mCount; }
    // Forgets every entry and frees the table.
    void Clear() { *this = {}; }
    void Erase(const void* address)
    {
        if (mSlots.empty() || !address) return;
        std::size_t hole = SlotOf(address);
        while (mSlots[hole].address != address) {
            if (!mSlots[hole].address) return;
            hole = (hole + 1) & Mask();
        }
        mSlots[hole] = {};
        --mCount;
        // Every entry after the hole, up to the next empty slot, moves into the hole when
        // its own probe started at or before it, so no look-up stops short of it.
        for (std::size_t at = (hole + 1) & Mask(); mSlots[at].address; at = (at + 1) & Mask()) {
            const std::size_t home = SlotOf(mSlots[at].address);
            if (((at - home) & Mask()) >= ((at - hole) & Mask())) {
                mSlots[hole] = mSlots[at];
                mSlots[at] = {};
                hole = at;
            }
        }
    }
    // visit(address, value) for every entry, in no particular order.
    template <class Visit>
    void ForEach(Visit visit) const
    {
        for (const Slot& slot : mSlots)
            if (slot.address) visit(slot.address, slot.value);
    }

private:
    struct Slot {
        const void* address = nullptr;  // null where the slot is empty
        [[no_unique_address]] Value value{};
    };

    std::size_t Mask() const { return mSlots.size() - 1; }
    // Fibonacci hashing of the address: allocations are aligned, so the low bits say little.
    std::size_t SlotOf(const void* address) const
    {
        const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> mShift);
    }
    void Grow()
    {
        std::vector<Slot> old = std::move(mSlots);
        const std::size_t size = old.empty() ? 64 : old.size() * 2;
        mSlots.assign(size, Slot{});
        mShift = 64 - std::countr_zero(size);
        mCount = 0;
        for (const Slot& slot : old)
            if (slot.address) Insert(slot.address, slot.value);
    }

    std::vector<Slot> mSlots;  // a power of two long
    int mShift = 64;
    std::size_t mCount = 0;
};

}  // namespace orsdk

namespace FBSDK_API ORSDK2019 {

// Opaque handle of a host object, as the creation callbacks and FBGetFBObject pass it.
using HIObject = void*;
using HISender = void*;
using HKEvent = void*;

// A host text; converts to const char* for the plug-in's C-string calls.
class FBString {
public:
    FBString() = default;
    FBString(const char* text) : mText(text ? text : "") {}
    FBString(std::string text) : mText(std::move(text)) {}
    operator const char*() const { return mText.c_str(); }
    const char* c_str() const { return mText.c_str(); }
    const std::string& str() const { return mText; }
    int GetLen() const { return static_cast<int>(mText.size()); }
    bool operator==(const FBString&) const = default;
    FBString operator+(const FBString& other) const { return FBString(mText + other.mText); }

private:
    std::string mText;
};

// A value the host shares between threads. Assigning stores and then runs the host's
// change hook (used e.g. to raise a device's status-change event when its online flag is
// written); reading takes a copy.
template <class T>
class FBProperty {
public:
    FBProperty() = default;
    explicit FBProperty(T initial) : mValue(std::move(initial)) {}
    FBProperty(const FBProperty&) = delete;
    FBProperty& operator=(const FBProperty&) = delete;

    T Get() const
    {
        std::lock_guard lock(mMutex);
        return mValue;
    }
    void Set(const T& value)
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(mMutex);
            mValue = value;
            hook = mHook;
        }
        if (hook) hook();
    }
    operator T() const { return Get(); }
    FBProperty& operator=(const T& value)
    {
        Set(value);
        return *this;
    }

private:
    friend class orsdk_host::HostSide;
    // Runs after every Set, outside the property's lock.
    void SetChangeHook(std::function<void()> hook)
    {
        std::lock_guard lock(mMutex);
        mHook = std::move(hook);
    }

    mutable orsdk::CompactMutex mMutex;
    T mValue{};
    std::function<void()> mHook;
};

class FBString;
using FBPropertyBool = FBProperty<bool>;
using FBPropertyInt = FBProperty<int>;
using FBPropertyDouble = FBProperty<double>;

// A text property; also assignable from a C string.
class FBPropertyString : public FBProperty<FBString> {
public:
    using FBProperty<FBString>::FBProperty;
    FBPropertyString& operator=(const char* text)
    {
        Set(FBString(text));
        return *this;
    }
    FBPropertyString& operator=(const FBString& text)
    {
        Set(text);
        return *this;
    }
    FBPropertyString& operator=(const std::string& text)
    {
        Set(FBString(text));
        return *this;
    }
};

class FBComponent;

// A host event: a list of handlers (an object and one of its member functions) that the
// host calls with a sender and event arguments, in the order they were added. Add and
// Remove are safe from any thread, also from inside a handler while the event fires; a
// handler removed during a firing is not called after Remove returns (Remove waits for a
// firing on another thread to finish). Adding the same object and method twice keeps one
// entry. A handler must therefore not wait for a thread that is adding or removing
// handlers of the same event.
class FBPropertyEvent {
public:
    using Handler = std::function<void(HISender, HKEvent)>;

    template <class T>
    void Add(T* object, void (T::*method)(HISender, HKEvent))
    {
        AddHandler(object, reinterpret_cast<const void*>(&method), sizeof(method),
                   [object, method](HISender sender, HKEvent event) { (object->*method)(sender, event); });
    }
    template <class T>
    void Remove(T* object, void (T::*method)(HISender, HKEvent))
    {
        RemoveHandler(object, reinterpret_cast<const void*>(&method), sizeof(method));
    }

    int GetCount() const;

private:
    friend class orsdk_host::HostSide;
    // Calls every handler in the order added.
    void Fire(HISender sender = nullptr, HKEvent event = nullptr);

    struct Entry {
        std::uint64_t id;
        const void* object;
        std::string methodKey;
        std::shared_ptr<const Handler> handler;
    };
    void AddHandler(const void* object, const void* method, std::size_t methodSize, Handler handler);
    void RemoveHandler(const void* object, const void* method, std::size_t methodSize);

    mutable std::recursive_mutex mMutex;
    std::vector<Entry> mEntries;  // sorted by id
    std::uint64_t mNextId = 1;
};

// A list of host objects of one kind, as a component's child or template lists are. It
// holds each object at most once and never null. The host attaches hooks to some lists:
// a model's child list re-parents what is added and refuses a model's own ancestors, a
// template's lists remember where each entry stands so that a deleted object leaves them.
// Finding, adding and removing the last entry take constant time however long the list
// (a scene's group of 65,536 markers); removing an entry in the middle moves the entries
// after it.
template <class T>
class FBPropertyList {
public:
    FBPropertyList() = default;
    FBPropertyList(const FBPropertyList&) = delete;
    FBPropertyList& operator=(const FBPropertyList&) = delete;

    int GetCount() const
    {
        std::lock_guard lock(mMutex);
        return static_cast<int>(mItems.size());
    }
    // Null for an index out of range.
    T* operator[](int index) const
    {
        std::lock_guard lock(mMutex);
        return index >= 0 && index < static_cast<int>(mItems.size()) ? mItems[index] : nullptr;
    }
    T* GetAt(int index) const { return (*this)[index]; }
    // The index that holds item, or -1.
    int Find(const T* item) const
    {
        std::lock_guard lock(mMutex);
        return FindLocked(item);
    }
    // Appends item and returns its index; an item the list holds already keeps its place
    // and its index is returned. -1 for null or an item the list's hook refuses.
    int Add(T* item)
    {
        if (!item) return -1;
        {
            std::lock_guard lock(mMutex);
            if (int index = FindLocked(item); index >= 0) return index;
        }
        if (mOnAdd && !mOnAdd(item)) return -1;
        std::lock_guard lock(mMutex);
        if (int index = FindLocked(item); index >= 0) return index;
        mItems.push_back(item);
        if (mPositions.Size() > 0) IndexFromLocked(mItems.size() - 1);
        else if (mItems.size() >= kIndexedFrom) IndexFromLocked(0);
        return static_cast<int>(mItems.size()) - 1;
    }
    // Removes the entry at index; nothing for an index out of range.
    void RemoveAt(int index)
    {
        T* removed = nullptr;
        {
            std::lock_guard lock(mMutex);
            if (index < 0 || index >= static_cast<int>(mItems.size())) return;
            removed = mItems[index];
            EraseLocked(index);
        }
        if (mOnRemove) mOnRemove(removed);
    }
    // Removes item; false when the list does not hold it.
    bool Remove(T* item)
    {
        {
            std::lock_guard lock(mMutex);
            int index = FindLocked(item);
            if (index < 0) return false;
            EraseLocked(index);
        }
        if (mOnRemove) mOnRemove(item);
        return true;
    }
    void RemoveAll()
    {
        std::vector<T*> removed;
        {
            std::lock_guard lock(mMutex);
            removed.swap(mItems);
            mPositions.Clear();
        }
        if (mOnRemove)
            for (T* item : removed) mOnRemove(item);
    }
    // A copy of the entries, for walks that must not hold the list.
    std::vector<T*> Snapshot() const
    {
        std::lock_guard lock(mMutex);
        return mItems;
    }

private:
    friend class orsdk_host::HostSide;
    // Set once by the list's owner before the list is used. onAdd runs before an
    // item is appended and may refuse it; onRemove runs after an item has left. Both run
    // outside the list's lock.
    void SetHooks(std::function<bool(T*)> onAdd, std::function<void(T*)> onRemove)
    {
        mOnAdd = std::move(onAdd);
        mOnRemove = std::move(onRemove);
    }

    // Short lists are searched; from this length on every entry's index is kept as well.
    static constexpr std::size_t kIndexedFrom = 32;

    int FindLocked(const T* item) const
    {
        if (mPositions.Size() > 0) {
            const std::size_t* position = mPositions.Find(item);
            return position ? static_cast<int>(*position) : -1;
        }
        for (std::size_t i = 0; i < mItems.size(); ++i)
            if (mItems[i] == item) return static_cast<int>(i);
        return -1;
    }
    // Files the entries from index on under their (new) positions.
    void IndexFromLocked(std::size_t index)
    {
        for (std::size_t i = index; i < mItems.size(); ++i) mPositions.Insert(mItems[i]) = i;
    }
    void EraseLocked(int index)
    {
        const std::size_t at = static_cast<std::size_t>(index);
        if (mPositions.Size() == 0) {
            mItems.erase(mItems.begin() + index);
            return;
        }
        mPositions.Erase(mItems[at]);
        mItems.erase(mItems.begin() + index);
        if (mItems.size() < kIndexedFrom / 2) mPositions.Clear();  // short again: back to searching
        else IndexFromLocked(at);
    }

    mutable orsdk::CompactMutex mMutex;
    std::vector<T*> mItems;
    orsdk::AddressTable<std::size_t> mPositions;  // empty while the list is short
    std::function<bool(T*)> mOnAdd;
    std::function<void(T*)> mOnRemove;
};

// A plain growable array, as the host fills for queries such as binding roots.
template <class T>
class FBArrayTemplate {
public:
    int GetCount() const { return static_cast<int>(mItems.size()); }
    T& operator[](int index) { return mItems[static_cast<std::size_t>(index)]; }
    const T& operator[](int index) const { return mItems[static_cast<std::size_t>(index)]; }
    int Add(const T& item)
    {
        mItems.push_back(item);
        return GetCount() - 1;
    }
    int Find(const T& item) const
    {
        for (std::size_t i = 0; i < mItems.size(); ++i)
            if (mItems[i] == item) return static_cast<int>(i);
        return -1;
    }
    void Clear() { mItems.clear(); }

private:
    std::vector<T> mItems;
};

// Object status flags that the host sets on a component while it works on it.
enum FBObjectStatus {
    kFBStatusNone = 0,
    kFBStatusCreating = 1,
    kFBStatusStoring = 2,
    kFBStatusRetrieving = 4,
    kFBStatusDestroying = 8,
    kFBStatusMerging = 16,
};

// The root of every host class: the type-id counter. Every host class's TypeInfo is taken
// from mGlobalTypeInfo when the host library loads, in class-hierarchy order (FBPlug,
// FBComponent, FBBox, FBDevice, ...); a plug-in class takes its own the same way when the
// plug-in loads, so ids never collide.
class FBPlug {
public:
    // The next free type id; each class takes the current value and increments it.
    static int mGlobalTypeInfo;
    static int TypeInfo;

    virtual ~FBPlug() = default;
    virtual const char* ClassName() const { return "FBPlug"; }
    virtual int GetTypeId() const { return TypeInfo; }
    virtual bool Is(int typeId) const { return typeId == TypeInfo; }
};

// A host object with a name.
//
// The host knows every live component (FBGetFBObject finds it by handle; orhost/
// live_objects.h counts them by class name). Components made with new (the host
// allocator) are deleted by FBDelete; a component that is a member or a local of something
// else is only FBDestroy-ed by FBDelete and dies with its owner.
class FBComponent : public FBPlug {
public:
    static int TypeInfo;

    explicit FBComponent(HIObject object = nullptr);
    ~FBComponent() override;
    FBComponent(const FBComponent&) = delete;
    FBComponent& operator=(const FBComponent&) = delete;

    const char* ClassName() const override { return "FBComponent"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;

    virtual bool FBCreate() { return true; }
    virtual void FBDestroy() {}
    // Destroys the object the way the host does: sets kFBStatusDestroying, calls FBDestroy,
    // then deletes the object when it came from the host allocator.
    virtual void FBDelete();

    // The host allocator. Objects it makes are deleted by FBDelete; a class aligned beyond
    // the default gets its alignment. (Animation nodes bring storage of their own.)
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, std::align_val_t alignment);
    static void operator delete(void* pointer);
    static void operator delete(void* pointer, std::size_t size, std::align_val_t alignment);

    HIObject GetHIObject() { return static_cast<HIObject>(this); }

    // Whether the host currently has the status flag set on this object.
    bool GetObjectStatus(FBObjectStatus status) const;

private:
    friend class orsdk_host::HostSide;
    // The host sets kFBStatusCreating while it creates an object through a registered
    // factory, kFBStatusStoring / kFBStatusRetrieving around scene storage, kFBStatusMerging
    // while it merges a scene in, kFBStatusDestroying in FBDelete.
    void SetObjectStatus(FBObjectStatus status, bool on);

public:
    // The object's name; for templates and models the whole label name ("Alpha:RootNode").
    FBPropertyString LongName;

    // Set by a plug-in factory: the object was allocated by the plug-in.
    bool mAllocated = false;
    // The class name under which the object is stored in scene files.
    FBString mUniqueClassName;

private:
    std::atomic<int> mStatus{0};
    bool mFromHostAllocator = false;
};

// Finds the live component behind a handle; null for a null handle or one that names no
// live component (create is not used: the host never makes an object here).
FBComponent* FBGetFBObject(HIObject object, bool create = false);

// The creation callback of a registered class: (owner, object name, data) to the new
// object's handle, or null.
using kFBObjectCreationCallback = HIObject (*)(HIObject owner, const char* name, void* data);

// Registers a class with the host under (group, entry); the host lists and creates
// registered classes through orhost/registry.h. Every call is listed, in call order (a
// second call under the same group and entry is listed again, so a repeated registration
// shows); creation by (group, entry) uses the first. False for a null or empty group or
// entry, or a null callback.
bool FBObject_Register(const char* group, const char* entry, const char* description,
                       kFBObjectCreationCallback callback, bool allocatable, const char* iconFile);

// The lifecycle callbacks of a plug-in library. Constructing one registers it with the
// host, destroying it unregisters it; the host calls the callbacks in order while it loads
// (LibInit, LibOpen, LibReady) and unloads (LibClose, LibRelease) the library (see
// orhost/registry.h).
class FBLibraryBase {
public:
    FBLibraryBase();
    virtual ~FBLibraryBase();
    virtual bool LibInit() { return true; }
    virtual bool LibOpen() { return true; }
    virtual bool LibReady() { return true; }
    virtual bool LibClose() { return true; }
    virtual bool LibRelease() { return true; }
};

// The host's load/unload operation passed to a plug-in's entry point.
enum kFBDllOperation { kFBDllLoad = 0, kFBDllUnLoad = 1 };

// Reason codes of the platform's library notification.
enum kFBLibraryNotifyReason { kFBLibraryProcessDetach = 0, kFBLibraryProcessAttach = 1 };

}  // namespace ORSDK2019

/*
 * Keeps a process-wide list of named reference times behind one mutex. Devices' side calls go
 * through FBReferenceTime, which adds, removes and stamps entries by index; the host side copies
 * the list out, clears it or sets an observer. An index stays valid until its entry is removed or
 * the list is cleared, after which Add may give it out again.
 */
#include "fbsdk/fbsystem.h"
#include "orsdk_host/host_system.h"

#include <functional>
#include <mutex>
#include <optional>

namespace {

struct ReferenceTimeList {
    std::mutex mutex;
    // Index i holds entry i; a removed entry leaves a hole that the next Add fills.
    std::vector<std::optional<orsdk_host::ReferenceTimeEntry>> entries;
    std::function<void(int)> observer;
};

ReferenceTimeList& TheList()
{
    static auto* list = new ReferenceTimeList;
    return *list;
}

orsdk_host::ReferenceTimeEntry* EntryAt(ReferenceTimeList& list, int index)
{
    if (index < 0 || index >= static_cast<int>(list.entries.size()) || !list.entries[index]) return nullptr;
    return &*list.entries[index];
}

}  // namespace

namespace ORSDK2019 {

int FBReferenceTime::Add(const char* name)
{
    if (!name) return -1;
    ReferenceTimeList& list = TheList();
    std::lock_guard lock(list.mutex);
    std::size_t index = 0;
    while (index < list.entries.size() && list.entries[index]) ++index;
    if (index == list.entries.size()) list.entries.emplace_back();
    orsdk_host::ReferenceTimeEntry entry;
    entry.index = static_cast<int>(index);
    entry.name = name;
    list.entries[index] = entry;
    return entry.index;
}

void FBReferenceTime::Remove(int index)
{
    ReferenceTimeList& list = TheList();
    std::lock_guard lock(list.mutex);
    // Emptied rather than erased, so later entries keep their indices; only holes at the end are
    // dropped. With 0, 1 and 2 in use, removing 1 leaves three slots, and removing 2 next leaves
    // one.
    if (EntryAt(list, index)) list.entries[index].reset();
    while (!list.entries.empty() && !list.entries.back()) list.entries.pop_back();
}

void FBReferenceTime::SetTime(int index, FBTime referenceTime, FBTime systemTime)
{
    ReferenceTimeList& list = TheList();
    std::function<void(int)> observer;
    {
        std::lock_guard lock(list.mutex);
        orsdk_host::ReferenceTimeEntry* entry = EntryAt(list, index);
        if (!entry) return;
        entry->hasTime = true;
        entry->referenceTime = referenceTime;
        entry->systemTime = systemTime;
        // Copied under the lock but called after it is released, so an observer can call back into
        // this list without deadlocking on the mutex.
        observer = list.observer;
    }
    if (observer) observer(index);
}

}  // namespace ORSDK2019

namespace orsdk_host {

std::vector<ReferenceTimeEntry> ReferenceTimes()
{
    ReferenceTimeList& list = TheList();
    std::lock_guard lock(list.mutex);
    std::vector<ReferenceTimeEntry> entries;
    // Holes are skipped, so a position in the result may differ from the entry's index field.
    for (const auto& entry : list.entries)
        if (entry) entries.push_back(*entry);
    return entries;
}

void ClearReferenceTimes()
{
    ReferenceTimeList& list = TheList();
    std::lock_guard lock(list.mutex);
    // The observer stays set, and numbering starts again at 0.
    list.entries.clear();
}

void SetReferenceTimeObserver(std::function<void(int index)> observer)
{
    ReferenceTimeList& list = TheList();
    std::lock_guard lock(list.mutex);
    list.observer = std::move(observer);
}

}  // namespace orsdk_host

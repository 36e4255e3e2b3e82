// AddressMap: a map from object addresses to values in one flat open-addressing table
// (FlatProbeTable), for the binding's walks over tens of thousands of templates:
// filing an entry allocates nothing of its own, and dropping the map frees one block instead
// of a node per entry. Values are small and trivially copyable (pointers).
#pragma once

#include "flat_probe_table.h"

#include <cstddef>
#include <cstdint>

template <class Value>
class AddressMap {
public:
    // expectedCount: about how many entries the map takes (room made at once).
    explicit AddressMap(std::size_t expectedCount = 0) : mTable(expectedCount) {}

    // Files value under key unless key is filed already; true when it was filed now.
    // A null key is not filed.
    bool Emplace(const void* key, Value value)
    {
        if (!key) return false;
        return mTable.File({key, value}, [key](const Slot& slot) { return slot.key == key; }).second;
    }
    // Files value under key, replacing what was filed there.
    void Set(const void* key, Value value)
    {
        if (Value* filed = Find(key)) *filed = value;
        else Emplace(key, value);
    }
    // The value filed under key, or null.
    Value* Find(const void* key)
    {
        if (!key) return nullptr;
        Slot* slot = mTable.Find(HashOf(key), [key](const Slot& filed) { return filed.key == key; });
        return slot ? &slot->value : nullptr;
    }
    const Value* Find(const void* key) const { return const_cast<AddressMap*>(this)->Find(key); }

private:
    struct Slot {
        const void* key = nullptr;  // null where the slot is empty
        Value value{};

        bool Empty() const { return !key; }
        std::uint64_t Hash() const { return HashOf(key); }
    };
    static std::uint64_t HashOf(const void* key)
    {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
    }

    FlatProbeTable<Slot> mTable;
};

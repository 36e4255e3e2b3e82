// AddressMap: a map from object addresses to values in one flat open-addressing table
// (linear probing, no deletion), for the binding's walks over tens of thousands of templates:
// filing an entry allocates nothing of its own, and dropping the map frees one block instead
// of a node per entry. Values are small and trivially copyable (pointers).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

template <class Value>
class AddressMap {
public:
    // expectedCount: about how many entries the map takes (room made at once).
    explicit AddressMap(std::size_t expectedCount = 0) { Reserve(expectedCount); }

    // Files value under key unless key is filed already; true when it was filed now.
    // A null key is not filed.
    bool Emplace(const void* key, Value value)
    {
        if (!key) return false;
        if ((mCount + 1) * 2 > mSlots.size()) Reserve(mSlots.size());
        std::size_t at = SlotOf(key);
        for (; mSlots[at].key; at = (at + 1) & Mask())
            if (mSlots[at].key == key) return false;
        mSlots[at] = {key, value};
        ++mCount;
        return true;
    }
    // Files value under key, replacing what was filed there.
    void Set(const void* key, Value value)
    {
        if (Value* filed = Find(key))
            *filed = value;
        else
            Emplace(key, value);
    }
    // The value filed under key, or null.
    Value* Find(const void* key)
    {
        if (!key) return nullptr;
        for (std::size_t at = SlotOf(key); mSlots[at].key; at = (at + 1) & Mask())
            if (mSlots[at].key == key) return &mSlots[at].value;
        return nullptr;
    }
    const Value* Find(const void* key) const { return const_cast<AddressMap*>(this)->Find(key); }

private:
    struct Slot {
        const void* key = nullptr;  // null where the slot is empty
        Value value{};
    };

    void Reserve(std::size_t count)
    {
        std::size_t size = 64;
        while (size < 2 * (count + 1)) size *= 2;
        if (size <= mSlots.size()) return;
        std::vector<Slot> old = std::move(mSlots);
        mSlots.assign(size, Slot{});
        mShift = 64 - std::countr_zero(size);
        mCount = 0;
        for (const Slot& slot : old)
            if (slot.key) Emplace(slot.key, slot.value);
    }
    // Fibonacci hashing of the address: allocations are aligned, so the low bits say little.
    std::size_t SlotOf(const void* key) const
    {
        const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> mShift);
    }
    std::size_t Mask() const { return mSlots.size() - 1; }

    std::vector<Slot> mSlots;  // a power of two long
    int mShift = 64;
    std::size_t mCount = 0;
};

// AddressTable: object addresses to small values in one flat open-addressing table (linear
// probing; erasing shifts the entries that follow back, so no tombstones pile up). The host
// files every component and every model reference in such tables: a scene of 65,536
// markers makes about 200,000 components, and a table with a node per entry spent more on
// those nodes than on the components. Not thread-safe: the owner locks.
//
// A pointer from Find stays valid until the next Insert or Erase on the same table.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orsdk {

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
    Value* Find(const void* address)
    {
        if (mSlots.empty() || !address) return nullptr;
        for (std::size_t at = SlotOf(address); mSlots[at].address; at = (at + 1) & Mask())
            if (mSlots[at].address == address) return &mSlots[at].value;
        return nullptr;
    }
    bool Contains(const void* address) const { return const_cast<AddressTable*>(this)->Find(address) != nullptr; }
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
        const std::size_t size = old.empty() ? 1024 : old.size() * 2;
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

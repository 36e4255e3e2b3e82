// FlatProbeTable: the core of the binding's flat hash tables (AddressMap, the marker pass's
// names): one block of slots, a power of two long, linear probing, no deletion, made at
// least twice as long as what it holds. Filing allocates only when the table grows, and
// dropping it frees one block. Entries of one probe sequence are met in the order they were
// filed in, also after the table grew, so a caller that files duplicates finds the first.
//
// Slot is small and trivially copyable; a default-made Slot is empty. It provides
//   bool Empty() const;             // true for a default-made slot only
//   std::uint64_t Hash() const;     // what the slot was filed under
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <class Slot>
class FlatProbeTable {
public:
    // expectedCount: about how many entries the table takes (room made at once).
    explicit FlatProbeTable(std::size_t expectedCount = 0) { Reserve(expectedCount); }

    // The first slot filed under hash for which match(slot) holds, or null.
    template <class Match>
    Slot* Find(std::uint64_t hash, Match match)
    {
        for (std::size_t at = SlotOf(hash); !mSlots[at].Empty(); at = (at + 1) & Mask())
            if (match(mSlots[at])) return &mSlots[at];
        return nullptr;
    }

    // Files slot (not empty) unless a slot of its hash for which match holds is filed
    // already; the slot filed and whether it was filed now.
    template <class Match>
    std::pair<Slot*, bool> File(const Slot& slot, Match match)
    {
        if ((mCount + 1) * 2 > mSlots.size()) Reserve(mSlots.size());
        std::size_t at = SlotOf(slot.Hash());
        for (; !mSlots[at].Empty(); at = (at + 1) & Mask())
            if (match(mSlots[at])) return {&mSlots[at], false};
        mSlots[at] = slot;
        ++mCount;
        return {&mSlots[at], true};
    }

private:
    void Reserve(std::size_t count)
    {
        std::size_t size = 64;
        while (size < 2 * (count + 1)) size *= 2;
        if (size <= mSlots.size()) return;
        std::vector<Slot> old = std::move(mSlots);
        mSlots.assign(size, Slot{});
        mShift = 64 - std::countr_zero(size);
        mCount = 0;
        if (old.empty()) return;
        // Refiled in slot order from just after an empty slot, so that no probe run is split
        // and entries of one hash keep the order they were filed in.
        std::size_t start = 0;
        while (!old[start].Empty()) ++start;
        for (std::size_t j = 1; j <= old.size(); ++j) {
            const Slot& slot = old[(start + j) & (old.size() - 1)];
            if (!slot.Empty()) File(slot, [](const Slot&) { return false; });
        }
    }
    // Fibonacci hashing: the high bits of the product mix every bit of the hash (addresses
    // are aligned, so their low bits say little).
    std::size_t SlotOf(std::uint64_t hash) const
    {
        return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> mShift);
    }
    std::size_t Mask() const { return mSlots.size() - 1; }

    std::vector<Slot> mSlots;
    int mShift = 64;
    std::size_t mCount = 0;
};

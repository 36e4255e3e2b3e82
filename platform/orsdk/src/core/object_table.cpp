#include "core/object_table.h"

#include "orsdk_host/live_objects.h"

#include <bit>
#include <cstdint>
#include <mutex>
#include <vector>

namespace orsdk {
namespace {

// The addresses of the live components, in one flat open-addressing table (linear probing,
// deletion by shifting the entries that follow back), so that entering and leaving cost no
// allocation of their own: a scene of 65,536 markers makes about 200,000 components, and a
// node-per-entry set spent more on those than on the components themselves.
class AddressSet {
public:
    void Insert(const void* address)
    {
        if ((mCount + 1) * 2 > mSlots.size()) Grow();
        std::size_t at = SlotOf(address);
        while (mSlots[at] && mSlots[at] != address) at = (at + 1) & Mask();
        if (!mSlots[at]) ++mCount;
        mSlots[at] = address;
    }
    void Erase(const void* address)
    {
        if (mSlots.empty()) return;
        std::size_t hole = SlotOf(address);
        while (mSlots[hole] != address) {
            if (!mSlots[hole]) return;
            hole = (hole + 1) & Mask();
        }
        mSlots[hole] = nullptr;
        --mCount;
        // Every entry after the hole, up to the next empty slot, moves into the hole when
        // its own probe started at or before it, so no look-up stops short of it.
        for (std::size_t at = (hole + 1) & Mask(); mSlots[at]; at = (at + 1) & Mask()) {
            const std::size_t home = SlotOf(mSlots[at]);
            if (((at - home) & Mask()) >= ((at - hole) & Mask())) {
                mSlots[hole] = mSlots[at];
                mSlots[at] = nullptr;
                hole = at;
            }
        }
    }
    bool Contains(const void* address) const
    {
        if (mSlots.empty() || !address) return false;
        for (std::size_t at = SlotOf(address); mSlots[at]; at = (at + 1) & Mask())
            if (mSlots[at] == address) return true;
        return false;
    }
    template <class Visit>
    void ForEach(Visit visit) const
    {
        for (const void* address : mSlots)
            if (address) visit(address);
    }

private:
    std::size_t Mask() const { return mSlots.size() - 1; }
    // Fibonacci hashing of the address: allocations are aligned, so the low bits say little.
    std::size_t SlotOf(const void* address) const
    {
        const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> mShift);
    }
    void Grow()
    {
        std::vector<const void*> old = std::move(mSlots);
        const std::size_t size = old.empty() ? 1024 : old.size() * 2;
        mSlots.assign(size, nullptr);
        mShift = 64 - std::countr_zero(size);
        mCount = 0;
        for (const void* address : old)
            if (address) Insert(address);
    }

    std::vector<const void*> mSlots;  // a power of two long, null where empty
    int mShift = 64;
    std::size_t mCount = 0;
};

struct ObjectTable {
    std::mutex mutex;
    AddressSet objects;
};

// Never destroyed: components that outlive static destruction (the scene) still leave it.
ObjectTable& Table()
{
    static auto* table = new ObjectTable;
    return *table;
}

}  // namespace

void EnterObject(ORSDK2019::FBComponent* object)
{
    std::lock_guard lock(Table().mutex);
    Table().objects.Insert(object);
}

void LeaveObject(ORSDK2019::FBComponent* object)
{
    std::lock_guard lock(Table().mutex);
    Table().objects.Erase(object);
}

bool IsLiveObject(const void* object)
{
    std::lock_guard lock(Table().mutex);
    return Table().objects.Contains(object);
}

void ForEachLiveObject(const std::function<void(ORSDK2019::FBComponent*)>& visit)
{
    std::lock_guard lock(Table().mutex);
    Table().objects.ForEach([&](const void* object) {
        visit(const_cast<ORSDK2019::FBComponent*>(static_cast<const ORSDK2019::FBComponent*>(object)));
    });
}

}  // namespace orsdk

namespace orsdk_host {

int LiveObjectCount(const std::string& className)
{
    int count = 0;
    orsdk::ForEachLiveObject([&](ORSDK2019::FBComponent* object) {
        if (className == object->ClassName()) ++count;
    });
    return count;
}

std::map<std::string, int> LiveObjectSnapshot()
{
    std::map<std::string, int> counts;
    orsdk::ForEachLiveObject([&](ORSDK2019::FBComponent* object) { ++counts[object->ClassName()]; });
    return counts;
}

int LiveObjectTotal()
{
    int count = 0;
    orsdk::ForEachLiveObject([&](ORSDK2019::FBComponent*) { ++count; });
    return count;
}

}  // namespace orsdk_host

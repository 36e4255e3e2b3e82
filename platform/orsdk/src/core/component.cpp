#include "core/host_allocation.h"
#include "core/object_table.h"
#include "fbsdk/fbcore.h"
#include "orsdk_host/live_objects.h"

#include <atomic>
#include <new>

namespace ORSDK2019 {
namespace {

std::atomic<int> gHostAllocated{0};

// The block that the host allocator handed out last on this thread: the component that is
// constructed next on this thread starts in it (FBComponent is the first base of every
// host class), which is how a component knows that FBDelete may delete it.
thread_local const char* tPendingBlock = nullptr;
thread_local std::size_t tPendingSize = 0;

}  // namespace

FBComponent::FBComponent(HIObject)
{
    const char* self = reinterpret_cast<const char*>(this);
    if (tPendingBlock && self >= tPendingBlock && self < tPendingBlock + tPendingSize) {
        mFromHostAllocator = true;
        tPendingBlock = nullptr;
    }
    orsdk::EnterObject(this);
}

FBComponent::~FBComponent() { orsdk::LeaveObject(this); }

bool FBComponent::Is(int typeId) const { return typeId == FBComponent::TypeInfo || FBPlug::Is(typeId); }

void FBComponent::FBDelete()
{
    SetObjectStatus(kFBStatusDestroying, true);
    FBDestroy();
    if (mFromHostAllocator) delete this;
}

namespace {

// Notes a block the host allocator just made, for the constructor to find and for the count.
void* Admitted(void* block, std::size_t size)
{
    tPendingBlock = static_cast<const char*>(block);
    tPendingSize = size;
    gHostAllocated.fetch_add(1, std::memory_order_relaxed);
    return block;
}

}  // namespace

void* FBComponent::operator new(std::size_t size) { return Admitted(::operator new(size), size); }

void* FBComponent::operator new(std::size_t size, std::align_val_t alignment)
{
    return Admitted(::operator new(size, alignment), size);
}

void FBComponent::operator delete(void* pointer)
{
    if (!pointer) return;
    gHostAllocated.fetch_sub(1, std::memory_order_relaxed);
    ::operator delete(pointer);
}

void FBComponent::operator delete(void* pointer, std::size_t size, std::align_val_t alignment)
{
    if (!pointer) return;
    gHostAllocated.fetch_sub(1, std::memory_order_relaxed);
    ::operator delete(pointer, size, alignment);
}

bool FBComponent::GetObjectStatus(FBObjectStatus status) const { return (mStatus.load() & status) != 0; }

void FBComponent::SetObjectStatus(FBObjectStatus status, bool on)
{
    if (on) mStatus.fetch_or(status);
    else mStatus.fetch_and(~static_cast<int>(status));
}

FBComponent* FBGetFBObject(HIObject object, bool)
{
    if (!object || !orsdk::IsLiveObject(object)) return nullptr;
    return static_cast<FBComponent*>(object);
}

}  // namespace ORSDK2019

namespace orsdk {

void* AdmitHostBlock(void* block, std::size_t size) { return ORSDK2019::Admitted(block, size); }

void ReleaseHostBlock() { ORSDK2019::gHostAllocated.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace orsdk

namespace orsdk_host {

int HostAllocatedCount() { return ORSDK2019::gHostAllocated.load(std::memory_order_relaxed); }

}  // namespace orsdk_host

/*
 * Keeps the addresses of live components in one process-wide table under a single mutex.
 * Insertion, removal and lookup each hold the lock for one table operation, while
 * ForEachLiveObject holds it for a whole walk. The class counts at the end are built on that walk,
 * so each describes a single moment.
 */
#include "core/object_table.h"

#include "fbsdk/fbcore.h"

#include "orsdk_host/live_objects.h"

#include <mutex>

namespace orsdk {
namespace {

// The addresses of the live components; the table allocates nothing per component.
struct Live {};

struct ObjectTable {
    std::mutex mutex;
    AddressTable<Live> objects;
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

// The mutex is not recursive, so a visit that reaches EnterObject, LeaveObject or IsLiveObject on
// the same thread would lock it twice.
void ForEachLiveObject(const std::function<void(ORSDK2019::FBComponent*)>& visit)
{
    std::lock_guard lock(Table().mutex);
    Table().objects.ForEach([&](const void* object, Live) {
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
    // The increment creates an entry from zero, so a class with no live object is absent from the
    // map.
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

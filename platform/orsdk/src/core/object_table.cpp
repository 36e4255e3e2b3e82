#include "core/object_table.h"

#include "orsdk_host/live_objects.h"

#include <mutex>
#include <unordered_set>

namespace orsdk {
namespace {

struct ObjectTable {
    std::mutex mutex;
    std::unordered_set<const void*> objects;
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
    Table().objects.insert(object);
}

void LeaveObject(ORSDK2019::FBComponent* object)
{
    std::lock_guard lock(Table().mutex);
    Table().objects.erase(object);
}

bool IsLiveObject(const void* object)
{
    std::lock_guard lock(Table().mutex);
    return Table().objects.count(object) != 0;
}

void ForEachLiveObject(const std::function<void(ORSDK2019::FBComponent*)>& visit)
{
    std::lock_guard lock(Table().mutex);
    for (const void* object : Table().objects)
        visit(const_cast<ORSDK2019::FBComponent*>(static_cast<const ORSDK2019::FBComponent*>(object)));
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

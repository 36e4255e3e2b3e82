/*
 * Holds the classes that libraries register for creation by name, and the list of library objects
 * in existence. FBObject_Register appends a class record; CreateRegistered later looks it up by
 * group and entry, calls its factory and turns the returned handle into a component. Both lists
 * share one mutex, and readers get copies, so a caller can walk a result while the registry
 * changes.
 */
#include "orsdk_host/registry.h"
#include "core/object_table.h"
#include "fbsdk/fbcore.h"

#include <algorithm>
#include <mutex>

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<orsdk_host::RegisteredClass> classes;
    std::vector<ORSDK2019::FBLibraryBase*> libraries;
};

Registry& TheRegistry()
{
    // Allocated on first use and never deleted, so library objects that are statics can reach it
    // whatever their order of construction and destruction.
    static auto* registry = new Registry;
    return *registry;
}

bool IsBlank(const char* text) { return !text || !*text; }

}  // namespace

namespace ORSDK2019 {

// Returns false and stores nothing for a null or empty group or entry, or a null callback; a null
// description or icon becomes an empty string.
bool FBObject_Register(const char* group, const char* entry, const char* description,
                       kFBObjectCreationCallback callback, bool allocatable, const char* iconFile)
{
    if (IsBlank(group) || IsBlank(entry) || !callback) return false;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.classes.push_back(
        {group, entry, description ? description : "", callback, allocatable, iconFile ? iconFile : ""});
    return true;
}

FBLibraryBase::FBLibraryBase()
{
    std::lock_guard lock(TheRegistry().mutex);
    TheRegistry().libraries.push_back(this);
}

FBLibraryBase::~FBLibraryBase()
{
    std::lock_guard lock(TheRegistry().mutex);
    std::erase(TheRegistry().libraries, this);
}

}  // namespace ORSDK2019

namespace orsdk_host {

std::vector<RegisteredClass> RegisteredClasses()
{
    std::lock_guard lock(TheRegistry().mutex);
    return TheRegistry().classes;
}

// The first match in registration order wins, so a later class with the same group and entry is
// stored but not found here. found may be null, and is left untouched when nothing matches.
bool FindRegisteredClass(const std::string& group, const std::string& entry, RegisteredClass* found)
{
    std::lock_guard lock(TheRegistry().mutex);
    for (const RegisteredClass& candidate : TheRegistry().classes) {
        if (candidate.group == group && candidate.entry == entry) {
            if (found) *found = candidate;
            return true;
        }
    }
    return false;
}

ORSDK2019::FBComponent* CreateRegistered(const std::string& group, const std::string& entry,
                                         const std::string& objectName, ORSDK2019::HIObject owner, void* data)
{
    RegisteredClass registered;
    if (!FindRegisteredClass(group, entry, &registered) || !registered.allocatable) return nullptr;
    // The factory runs without the registry's lock: it may register or look up classes.
    ORSDK2019::HIObject handle = registered.callback(owner, objectName.c_str(), data);
    return ORSDK2019::FBGetFBObject(handle);
}

void ClearRegistry()
{
    std::lock_guard lock(TheRegistry().mutex);
    TheRegistry().classes.clear();
}

std::vector<ORSDK2019::FBLibraryBase*> Libraries()
{
    std::lock_guard lock(TheRegistry().mutex);
    return TheRegistry().libraries;
}

}  // namespace orsdk_host

/*
 * Starts the registered library objects and lists the scene's models on behalf of the host.
 */
#include "host_bridge.h"

#include "orhost/host_side.h"
#include "orhost/registry.h"

#include <mutex>
#include <set>

namespace orhost::bridge {

using namespace ORSDK2019;

void OpenLibraries()
{
    static std::mutex openedMutex;
    static std::set<FBLibraryBase*> opened;
    // Held through the callbacks, so a concurrent caller returns only when they are done. A
    // callback must not call OpenLibraries itself, as this mutex cannot be locked twice by one
    // thread.
    std::lock_guard lock(openedMutex);
    for (FBLibraryBase* library : Libraries()) {
        if (!opened.insert(library).second) continue;
        library->LibInit();
        library->LibOpen();
        library->LibReady();
    }
}

std::vector<FBModel*> SceneModels()
{
    FBSystem system;
    return orhost::HostSide::GetModels(*system.Scene);
}

}  // namespace orhost::bridge

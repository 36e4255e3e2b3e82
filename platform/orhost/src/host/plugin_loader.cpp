// Loading a plug-in library as the host does at start-up.
#include "orhost/host.h"

#include "host_bridge.h"
#include "host_state.h"

#include "orhost/registry.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

namespace orhost {

using namespace ORSDK2019;

namespace {

constexpr const char* kLibraryInitName = "LIBRARY_INIT";

using AttachNotify = bool (*)(HIObject, unsigned);
using LibraryInit = bool (*)();
using EntryPoint = void (*)(kFBDllOperation);

// Plug-ins stay loaded for the life of the process, as in the real host: their
// registrations and type ids are process-wide.
std::mutex gLoadedMutex;
// One dlopen handle for each canonical path, guarded by gLoadedMutex. Each entry stands for
// exactly one held reference.
std::map<std::string, void*> gLoaded;

std::filesystem::path ExecutableDirectory()
{
    // The overload with an error code keeps an unreadable link from throwing; the current
    // directory then takes its place.
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : self.parent_path();
}

}  // namespace

// Looks beside the executable first. For /opt/app/bin/host and "x.so" that is /opt/app/bin/x.so,
// otherwise /opt/app/lib/x.so, which is returned without a check that it exists; LoadPlugin makes
// that check.
std::string Host::PluginPathBeside(const std::string& fileName)
{
    const std::filesystem::path directory = ExecutableDirectory();
    const std::filesystem::path beside = directory / fileName;
    if (std::filesystem::exists(beside)) return beside.string();
    return (directory.parent_path() / "lib" / fileName).lexically_normal().string();
}

// The plug-in's own functions run with gLoadedMutex held, and that mutex is not recursive, so they
// must not call LoadPlugin or IsPluginLoaded.
Result Host::LoadPlugin(const std::string& path, const std::string& entryPointName)
{
    std::error_code error;
    const std::filesystem::path file(path);
    if (path.empty() || !std::filesystem::is_regular_file(file, error))
        return Result::Failure("Plug-in not found: " + (path.empty() ? std::string("(no path given)") : path) +
                               " (give its path with --plugin)");
    // Two spellings of one path, or a symlink to it, must give the same key.
    const std::string key = std::filesystem::weakly_canonical(file, error).string();

    std::lock_guard lock(gLoadedMutex);
    // RTLD_NOW makes unresolved symbols fail here, not at a later call; RTLD_LOCAL keeps this
    // plug-in's exports from resolving symbols in others.
    void* library = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        return Result::Failure("Cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
    }
    auto entryPoint = reinterpret_cast<EntryPoint>(dlsym(library, entryPointName.c_str()));
    auto libraryInit = reinterpret_cast<LibraryInit>(dlsym(library, kLibraryInitName));
    auto attach = reinterpret_cast<AttachNotify>(dlsym(library, FBSDK_LIBRARY_ATTACH_NOTIFY));
    // Only the attach notification is optional. The dlclose gives back just the reference taken
    // above, so a library loaded earlier stays mapped.
    if (!entryPoint || !libraryInit) {
        dlclose(library);
        return Result::Failure("Plug-in " + path + " is not a device plug-in: it exports no " +
                               (entryPoint ? std::string(kLibraryInitName) : entryPointName));
    }
    // Each load holds one reference; the library is never closed, so drop the extra one.
    if (!gLoaded.emplace(key, library).second) dlclose(library);

    // Attach comes before LIBRARY_INIT, and a false from that ends the load before the libraries
    // are opened and the entry point is called.
    if (attach) attach(library, kFBLibraryProcessAttach);
    if (!libraryInit())
        return Result::Failure("Plug-in " + path + " refused to initialise (LIBRARY_INIT returned false)");
    bridge::OpenLibraries();
    entryPoint(kFBDllLoad);
    return Result::Success();
}

bool Host::IsPluginLoaded() const
{
    std::lock_guard lock(gLoadedMutex);
    return !gLoaded.empty();
}

std::vector<Registration> Host::Registrations() const
{
    std::vector<Registration> listing;
    for (const RegisteredClass& entry : RegisteredClasses())
        listing.push_back({entry.group, entry.entry, entry.description, entry.iconFile, entry.allocatable});
    return listing;
}

}  // namespace orhost

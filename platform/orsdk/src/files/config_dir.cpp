#include "orsdk_host/config_dir.h"

#include <cstdlib>
#include <mutex>

namespace orsdk_host {
namespace {

std::mutex gMutex;
std::filesystem::path gConfigDir;

std::filesystem::path FromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

}  // namespace

void SetConfigDir(const std::filesystem::path& directory)
{
    std::lock_guard lock(gMutex);
    gConfigDir = directory;
}

std::filesystem::path ConfigDir()
{
    {
        std::lock_guard lock(gMutex);
        if (!gConfigDir.empty()) return gConfigDir;
    }
    if (auto dir = FromEnvironment("ORHOST_CONFIG_DIR"); !dir.empty()) return dir;
    // XDG says a relative value is invalid and must be ignored.
    if (auto xdg = FromEnvironment("XDG_CONFIG_HOME"); xdg.is_absolute()) return xdg / "orhost";
    if (auto home = FromEnvironment("HOME"); home.is_absolute()) return home / ".config" / "orhost";
    return {};
}

}  // namespace orsdk_host

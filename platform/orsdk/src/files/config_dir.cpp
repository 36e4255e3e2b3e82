/*
 * Decides which folder settings files live in, and collects the settings that could not be stored
 * until the host takes them. A folder given to SetConfigDir wins, then ORHOST_CONFIG_DIR, then
 * XDG_CONFIG_HOME and HOME with their subfolders. One mutex guards both the given folder and the
 * collected settings.
 */
#include "orsdk_host/config_dir.h"

#include "files/unstored_settings.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

namespace orsdk_host {
namespace {

std::mutex gMutex;
std::filesystem::path gConfigDir;
// Guarded by gMutex; one entry per file, section and key, so it stays small.
std::map<std::tuple<std::string, std::string, std::string>, std::string> gUnstored;

// An unset variable and an empty one both give an empty path, which ConfigDir treats as no answer.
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
    // Empty means unknown; FBConfigFile then warns and stores nothing.
    return {};
}

std::vector<UnstoredSetting> TakeUnstoredSettings()
{
    std::lock_guard lock(gMutex);
    std::vector<UnstoredSetting> unstored;
    for (const auto& [where, value] : gUnstored)
        unstored.push_back({std::get<0>(where), std::get<1>(where), std::get<2>(where), value});
    gUnstored.clear();
    return unstored;
}

void NoteUnstoredSetting(const std::string& file, const std::string& section, const std::string& key,
                         const std::string& value)
{
    std::lock_guard lock(gMutex);
    // A repeated failure for the same key replaces the value, so the host sees the latest attempt.
    gUnstored[{file, section, key}] = value;
}

}  // namespace orsdk_host

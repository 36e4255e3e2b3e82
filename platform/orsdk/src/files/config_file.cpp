/*
 * Reads and writes single settings in INI files. The constructor fixes the path; Get and Set each
 * load the file afresh, so changes made through another object are seen, and Set writes the whole
 * document back atomically. Problems go to stderr as warnings, and a complete setting that Set
 * fails to store is also noted for the host. Set takes the object's own mutex while holding
 * gFileMutex, and Get takes them one after the other, so code holding the object's mutex must not
 * go for gFileMutex.
 */
#include "fbsdk/fbfiles.h"

#include "files/atomic_file.h"
#include "files/ini_document.h"
#include "files/unstored_settings.h"
#include "files/warning.h"
#include "orsdk_host/config_dir.h"

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace ORSDK2019 {
namespace {

using orhost::files::IniDocument;
using orhost::files::Warn;

// Settings files are small; anything bigger is not one.
constexpr std::uintmax_t kMaxSettingsBytes = 16u << 20;

// Serialises every read-modify-write of settings files in this process, so two objects on
// the same file never lose each other's changes.
std::mutex gFileMutex;

struct LoadedFile {
    std::optional<IniDocument> document;  // nullopt: the file is there but unusable
    std::string problem;                  // why it is unusable
};

// A missing file counts as an empty document, not a problem. When the existence check itself
// fails, code is set and the read below gets to report why. Callers hold gFileMutex.
LoadedFile Load(const std::filesystem::path& path)
{
    std::error_code code;
    std::string error;
    if (!std::filesystem::exists(path, code) && !code) return {IniDocument::Parse("", error), {}};
    LoadedFile loaded;
    if (auto text = orhost::files::ReadWholeFile(path, kMaxSettingsBytes, error)) {
        loaded.document = IniDocument::Parse(*text, error);
        if (!loaded.document) loaded.problem = "cannot be parsed (" + error + ")";
    } else {
        loaded.problem = "cannot be read (" + error + ")";
    }
    return loaded;
}

// The stamp has one-second resolution, so a counter separates files set aside within the same
// second: a.ini.bad-STAMP, then a.ini.bad-STAMP-1, then a.ini.bad-STAMP-2. The caller holds
// gFileMutex, so no other settings object in this process can take the name before the rename.
std::filesystem::path AsidePath(const std::filesystem::path& path)
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::filesystem::path aside = path.string() + ".bad-" + stamp;
    for (int n = 1; std::filesystem::exists(aside); ++n)
        aside = path.string() + ".bad-" + stamp + "-" + std::to_string(n);
    return aside;
}

}  // namespace

struct FBConfigFile::Impl {
    std::string name;
    std::filesystem::path path;  // empty when the configuration folder is unknown
    std::string fullPath;
    bool readOnly = false;
    std::mutex mutex;
    // Values handed out by Get, by section and key. Map nodes do not move, so a returned pointer
    // survives Gets of other keys.
    std::map<std::pair<std::string, std::string>, std::string> returned;
    std::string lastProblem;       // the problem last warned about, so it is said once
    std::string lastLineProblems;  // the skipped lines last warned about; a write keeps them

    void WarnOnce(const std::string& problem)
    {
        if (problem == lastProblem) return;
        lastProblem = problem;
        Warn("settings file '" + fullPath + "' " + problem + "; its settings are ignored");
    }

    // One warning per skipped line, said again only when the lines change.
    void WarnOnceAboutLines(const std::vector<std::string>& problems)
    {
        // The joined text stands for the whole set of problems, so one changed line repeats the
        // warnings for all of them.
        std::string all;
        for (const std::string& problem : problems) all += problem + "\n";
        if (all == lastLineProblems) return;
        lastLineProblems = all;
        for (const std::string& problem : problems)
            Warn("settings file '" + fullPath + "' " + problem + "; the line is skipped");
    }
};

FBConfigFile::FBConfigFile(const char* fileName, bool createIfMissing, bool readOnly) : mImpl(std::make_unique<Impl>())
{
    mImpl->name = fileName ? fileName : "";
    mImpl->readOnly = readOnly;
    // A leading @ means the host's configuration folder: @a.ini becomes a.ini in that folder.
    // Other names are used as they stand, and a null or empty name leaves the path empty.
    if (mImpl->name.starts_with('@')) {
        const std::filesystem::path folder = orsdk_host::ConfigDir();
        if (!folder.empty()) mImpl->path = folder / mImpl->name.substr(1);
    } else if (!mImpl->name.empty()) {
        mImpl->path = mImpl->name;
    }
    // Not changed after this, so GetFullPath may return a pointer into it for the object's
    // lifetime.
    mImpl->fullPath = mImpl->path.string();
    if (mImpl->path.empty()) {
        Warn("settings file '" + mImpl->name +
             "' has no folder: the host's configuration folder is unknown (give orhost --config-dir, or set "
             "ORHOST_CONFIG_DIR or HOME); settings will not be stored");
        return;
    }
    if (createIfMissing && !readOnly) {
        std::lock_guard lock(gFileMutex);
        std::error_code code;
        if (!std::filesystem::exists(mImpl->path, code)) {
            std::string error;
            // If the folder cannot be made, the write below fails and gives the warning.
            std::filesystem::create_directories(mImpl->path.parent_path(), code);
            if (!orhost::files::WriteFileAtomically(mImpl->path, "", error)) Warn(error);
        }
    }
}

FBConfigFile::~FBConfigFile() = default;

const char* FBConfigFile::GetFullPath() const { return mImpl->fullPath.c_str(); }

// Any failure returns the caller's own defaultValue pointer. A found value stays valid until the
// next successful Get of the same section and key on this object, or until the object is
// destroyed.
const char* FBConfigFile::Get(const char* section, const char* key, const char* defaultValue)
{
    if (!section || !key || mImpl->path.empty()) return defaultValue;
    LoadedFile loaded;
    {
        std::lock_guard fileLock(gFileMutex);
        loaded = Load(mImpl->path);
    }
    std::lock_guard lock(mImpl->mutex);
    if (!loaded.document) {
        mImpl->WarnOnce(loaded.problem);
        return defaultValue;
    }
    if (!loaded.document->Problems().empty()) mImpl->WarnOnceAboutLines(loaded.document->Problems());
    std::optional<std::string> value = loaded.document->Get(section, key);
    if (!value) return defaultValue;
    std::string& held = mImpl->returned[{section, key}];
    held = std::move(*value);
    return held.c_str();
}

bool FBConfigFile::Set(const char* section, const char* key, const char* value, const char* comment)
{
    const std::string what = mImpl->name + " [" + (section ? section : "") + "] " + (key ? key : "");
    if (!section || !key || !value) {
        Warn("cannot store setting " + what + ": section, key and value are all needed");
        return false;
    }
    // The caller may be a plug-in that ignores the answer: every return but the last tells the host too.
    struct UnstoredNote {
        // The note builds strings from these pointers, so it is declared after the null check.
        // Being declared before the file lock, it is destroyed after it, so the host is told with
        // gFileMutex already released.
        const std::string& file;
        const char *section, *key, *value;
        bool stored = false;
        ~UnstoredNote()
        {
            if (!stored) orsdk_host::NoteUnstoredSetting(file, section, key, value);
        }
    } note{mImpl->fullPath, section, key, value};
    if (mImpl->path.empty()) {
        Warn("cannot store setting " + what + ": the host's configuration folder is unknown");
        return false;
    }
    if (mImpl->readOnly) {
        Warn("cannot store setting " + what + ": '" + mImpl->fullPath + "' was opened read-only");
        return false;
    }
    if (std::string why = IniDocument::CheckStorable(section, key, value, comment); !why.empty()) {
        Warn("cannot store setting " + what + ": " + why);
        return false;
    }

    std::lock_guard fileLock(gFileMutex);
    std::error_code code;
    std::filesystem::create_directories(mImpl->path.parent_path(), code);
    if (code) {
        Warn("cannot store setting " + what + ": cannot create the folder '" + mImpl->path.parent_path().string() +
             "': " + code.message());
        return false;
    }
    LoadedFile loaded = Load(mImpl->path);
    if (!loaded.document) {
        // Keep what the user had: move the file aside before a new one replaces it.
        const std::filesystem::path aside = AsidePath(mImpl->path);
        std::filesystem::rename(mImpl->path, aside, code);
        if (code) {
            Warn("settings file '" + mImpl->fullPath + "' " + loaded.problem + " and cannot be moved aside to '" +
                 aside.string() + "' (" + code.message() + "); setting " + what + " not stored");
            return false;
        }
        Warn("settings file '" + mImpl->fullPath + "' " + loaded.problem + "; moved it to '" + aside.string() +
             "' and started a new one");
        // The rename has moved the bad file away, so the write below creates one holding just this
        // setting.
        loaded.document = IniDocument::Parse("", loaded.problem);
    }
    loaded.document->Set(section, key, value, comment);
    std::string error;
    if (!orhost::files::WriteFileAtomically(mImpl->path, loaded.document->Text(), error)) {
        Warn("cannot store setting " + what + ": " + error);
        return false;
    }
    std::lock_guard lock(mImpl->mutex);
    // The file is good now, so if it breaks again in the same way, Get warns again.
    mImpl->lastProblem.clear();
    note.stored = true;
    return true;
}

}  // namespace ORSDK2019

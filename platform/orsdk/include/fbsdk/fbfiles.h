// Settings files, scene-file fields and the progress display.
#pragma once

#include "fbsdk/fbcore.h"

#include <map>
#include <memory>

namespace FBSDK_API ORSDK2019 {

// A host settings file: INI-style text ("[Section]" lines, "Key=Value" lines, ';' or '#'
// comments). A name that begins with '@' lives in the host's configuration folder (see
// orhost/config_dir.h); any other name is a path as given.
//
//   FBConfigFile file("@TrelmOpticalDevice.txt");
//   const char* host = file.Get("Lumbrel", "HostAddress", "localhost");
//   file.Set("Lumbrel", "HostAddress", "mocap-01");
//
// Get reads the file as it is on disk now and returns the stored text or the default; the
// pointer stays valid until the next Get or Set of the same key through this object, or
// until the object is destroyed. Set stores at once: the file is re-read, changed, written
// to a temporary file in the same folder, flushed to disk and renamed over the old one, so
// the file is never seen empty or half-written, even if the process dies mid-write. Blanks
// around keys and values are not kept; a section, key or value holding a line break, or a
// key holding '=', cannot be stored (Set returns false). A file that cannot be read or
// parsed is moved aside ("<name>.bad-<timestamp>") with a warning on stderr naming both
// paths before a new one is written. Flags: createIfMissing writes an empty file at once;
// readOnly makes Set refuse. Thread-safe; every object on the same file sees the others'
// changes.
class FBConfigFile {
public:
    FBConfigFile(const char* fileName, bool createIfMissing = false, bool readOnly = false);
    ~FBConfigFile();
    FBConfigFile(const FBConfigFile&) = delete;
    FBConfigFile& operator=(const FBConfigFile&) = delete;

    const char* Get(const char* section, const char* key, const char* defaultValue = nullptr);
    bool Set(const char* section, const char* key, const char* value, const char* comment = nullptr);
    // The resolved path of the file.
    const char* GetFullPath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

// One object's entry in a scene file, as the host lets it write and read named fields of
// ordered values (texts, doubles, integers). Reads come back in the order written. A value
// read as another kind than it was written gives that kind's zero ("" / 0.0 / 0).
class FBFbxObject {
public:
    virtual ~FBFbxObject() = default;

    virtual void FieldWriteBegin(const char* fieldName) = 0;
    virtual void FieldWriteC(const char* value) = 0;
    virtual void FieldWriteD(double value) = 0;
    virtual void FieldWriteI(int value) = 0;
    virtual void FieldWriteEnd() = 0;
    // A whole field of one text.
    virtual void FieldWriteC(const char* fieldName, const char* value) = 0;

    // False when the entry has no such field.
    virtual bool FieldReadBegin(const char* fieldName) = 0;
    // The next value of the open field; past its end, that kind's zero.
    virtual const char* FieldReadC() = 0;
    virtual double FieldReadD() = 0;
    virtual int FieldReadI() = 0;
    // The number of values in the open field.
    virtual int FieldReadGetCount() = 0;
    virtual void FieldReadEnd() = 0;
    // The first text of a field, or the default when the field is missing.
    virtual const char* FieldReadC(const char* fieldName, const char* defaultValue) = 0;
};

// A progress display: the host shows the caption and text while the object lives.
class FBProgress {
public:
    FBProgress();
    ~FBProgress();
    FBProgress(const FBProgress&) = delete;
    FBProgress& operator=(const FBProgress&) = delete;

    FBPropertyString Caption;
    FBPropertyString Text;
    FBPropertyInt Percent;
};

}  // namespace ORSDK2019

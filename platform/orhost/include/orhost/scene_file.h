// A saved scene as plain data, and its file: one JSON document.
//
// The host converts its live scene to a SceneDocument and back; this header knows nothing
// of live objects, so the file format can be tested and fuzzed on its own.
//
//   orhost::SceneDocument doc;
//   orhost::SceneModel root;
//   root.name = "Alpha:RootNode";
//   root.className = "FBModelNull";
//   doc.models.push_back(root);
//   std::string error;
//   if (!orhost::SaveSceneFile("take1.trelmscene", doc, &error)) std::cerr << error;
//   orhost::SceneLoadResult loaded = orhost::LoadSceneFile("take1.trelmscene");
//   if (!loaded) std::cerr << loaded.error;      // says where: byte/line or JSON path
//
// Units: translations in centimetres, rotations as XYZ Euler angles in degrees, times in
// FBTime ticks (705,600,000 per second). Doubles that are not finite are kept (written as
// the texts "nan", "inf", "-inf"), so a value the scene held is never lost.
//
// Loading refuses, with a message, anything that is not a scene of this format: invalid
// JSON (with the byte offset and line), a value of the wrong kind or out of range (with its
// JSON path, e.g. "devices[0].fields[2].values[5]"), an unknown version, nesting deeper
// than kMaxNestingDepth, arrays longer than kMaxArrayLength, files over kMaxFileBytes.
// Saving writes a temporary file beside the target, flushes it to disk and renames it over
// the target, so an interrupted save leaves the previous file whole.
// All functions are thread-safe (they share no state).
#pragma once

#include "fbsdk/fbtime.h"
#include "orhost/fbx_field_store.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orhost {

inline constexpr int kSceneFileVersion = 1;
inline constexpr std::size_t kMaxNestingDepth = 256;
inline constexpr std::size_t kMaxArrayLength = 1u << 24;
inline constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{1} << 30;

// A scene model and, nested, its children in child-list order.
struct SceneModel {
    std::string name;        // whole label name, e.g. "Alpha:Alpha_Hip"
    std::string className;   // e.g. "FBModelNull", "FBModelMarker", "FBModelSkeleton"
    bool show = true;
    std::array<double, 3> color{1.0, 1.0, 1.0};   // red, green, blue in 0..1
    int shading = 0;                                // FBModelShadingMode value
    std::array<double, 3> translation{0.0, 0.0, 0.0};
    std::array<double, 3> rotation{0.0, 0.0, 0.0};
    std::vector<SceneModel> children;
    bool operator==(const SceneModel&) const = default;
};

// A device's model template and the scene model bound to it (by whole label name).
struct SceneTemplateBinding {
    std::string templateName;
    std::string modelName;
    bool operator==(const SceneTemplateBinding&) const = default;
};

struct SceneDevice {
    std::string className;   // the registered class name the host creates it by
    std::string name;        // object name
    bool online = false;
    std::int64_t samplingPeriodTicks = 0;
    std::vector<SceneTemplateBinding> bindings;
    // The device's own entry, in the order its FbxStore wrote it.
    std::vector<FbxField> fields;
    bool operator==(const SceneDevice&) const = default;
};

// FBInterpolation and FBTangentMode values; named in the file ("constant", "linear",
// "cubic"; "auto", "tcb", "user").
struct SceneKey {
    std::int64_t timeTicks = 0;
    double value = 0.0;
    int interpolation = 2;
    int tangentMode = 0;
    bool operator==(const SceneKey&) const = default;
};

// The keys of one component of one animation node.
struct SceneCurve {
    std::string owner;       // whole label name of the model or device that owns the node
    std::string node;        // e.g. "Lcl Translation"
    int component = 0;       // 0, 1, 2
    std::vector<SceneKey> keys;   // in time order
    bool operator==(const SceneCurve&) const = default;
};

struct SceneLayer {
    std::string name;
    std::vector<SceneCurve> curves;
    bool operator==(const SceneLayer&) const = default;
};

struct SceneTake {
    std::string name;
    std::int64_t startTicks = 0;
    std::int64_t stopTicks = 0;
    int currentLayer = 0;
    std::vector<SceneLayer> layers;   // layer 0 is the base layer
    bool operator==(const SceneTake&) const = default;
};

struct SceneDocument {
    std::vector<SceneModel> models;   // children of the scene root, in order
    std::vector<SceneDevice> devices;
    std::vector<SceneTake> takes;
    std::string currentTake;
    bool operator==(const SceneDocument&) const = default;
};

struct SceneLoadResult {
    std::optional<SceneDocument> document;
    std::string error;   // empty on success
    explicit operator bool() const { return document.has_value(); }
};

// The document as JSON text (UTF-8). Throws std::runtime_error when a text is not valid
// UTF-8 (JSON cannot carry it).
std::string SceneToText(const SceneDocument& document);
// Parses and checks a document.
SceneLoadResult SceneFromText(std::string_view text);

// False, with the reason in *error, when the file could not be written; the previous file,
// if any, is then unchanged.
bool SaveSceneFile(const std::filesystem::path& path, const SceneDocument& document, std::string* error = nullptr);
SceneLoadResult LoadSceneFile(const std::filesystem::path& path);

}  // namespace orhost

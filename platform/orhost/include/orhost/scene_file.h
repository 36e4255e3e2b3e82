// A saved scene as plain data, and its file: one JSON document, written and read as a
// stream so that a take of any length never needs a second copy of its keys in memory.
//
// The host converts its live scene to a SceneDocument and back; this header knows nothing
// of live objects, so the file format can be tested and fuzzed on its own.
//
//   orhost::SceneDocument doc;
//   orhost::SceneModel root;
//   root.name = "Alpha:RootNode";
//   root.className = "FBModelNull";
//   doc.models.push_back(root);
//   if (orhost::Result saved = orhost::SaveSceneFile("take1.trelmscene", doc); !saved)
//       std::cerr << saved.message;
//   orhost::Expected<orhost::SceneDocument> loaded = orhost::LoadSceneFile("take1.trelmscene");
//   if (!loaded) std::cerr << loaded.message;    // says where: byte offset or JSON path
//
// Units: translations in centimetres, rotations as XYZ Euler angles in degrees, times in
// FBTime ticks (705,600,000 per second). Doubles that are not finite are kept (written as
// the texts "nan", "inf", "-inf", and bit for bit inside keys), so a value the scene held
// is never lost.
//
// Version 2 (written) keeps each curve's keys as blocks of base64 text, each block at most
// kKeysPerBlock keys of 32 bytes: time in ticks as a little-endian int64, then the three
// values as little-endian IEEE 754 doubles; a curve's interpolation and tangent modes are
// runs [count, "cubic", "auto"]. Models nest through "children". Version 1 (read) keeps
// one curve per component with a [time, value, interpolation, tangent mode] array a key.
//
// Loading refuses, with a message, anything that is not a scene of this format: invalid
// JSON (with the byte offset), a value of the wrong kind or out of range (with its JSON
// path, e.g. "devices[0].fields[2].values[5]"), an unknown version, nesting deeper than
// kMaxNestingDepth, arrays longer than kMaxArrayLength, curves of more than kMaxCurveKeys
// keys, one value (a text, a number) longer
// than kMaxValueBytes, files over kMaxFileBytes (checked before anything is read).
// Neither reading nor writing recurses, whatever the nesting.
// Saving writes a temporary file beside the target, flushes it to disk and renames it over
// the target, so an interrupted save leaves the previous file whole.
// All functions are thread-safe (they share no state).
#pragma once

#include "fbsdk/fbtime.h"
#include "orhost/fbx_field_store.h"
#include "orhost/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orhost {

inline constexpr int kSceneFileVersion = 2;
// Each model level takes two JSON levels (its object and its "children"), so models nest
// up to about 65,000 deep: far beyond a subject of the stream (at most 512 segments).
inline constexpr std::size_t kMaxNestingDepth = std::size_t{1} << 17;
// Entries of one JSON array.
inline constexpr std::size_t kMaxArrayLength = std::size_t{1} << 24;
// Keys of one curve: 34 GiB of key records, within a file's kMaxFileBytes (which bounds what
// a hostile file can make a reader hold) and far beyond a day of a 10 kHz stream keyed every
// frame (864 million). A curve's keys are blocks of kKeysPerBlock, so its array of blocks
// stays within kMaxArrayLength.
inline constexpr std::size_t kMaxCurveKeys = std::size_t{1} << 30;
inline constexpr std::size_t kKeysPerBlock = 4096;
inline constexpr std::size_t kMaxValueBytes = std::size_t{1} << 24;
// 64 GiB: an hour of 32 performers at 80 samples a second is about 36 GB.
inline constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{1} << 36;

inline constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

// A scene model. SceneDocument::models lists every model, each after its parent and
// children in child-list order (depth first), so no tree is ever walked recursively.
struct SceneModel {
    std::string name;       // whole label name, e.g. "Alpha:Alpha_Hip"
    std::string className;  // e.g. "FBModelNull", "FBModelMarker", "FBModelSkeleton"
    bool show = true;
    std::array<double, 3> color{1.0, 1.0, 1.0};  // red, green, blue in 0..1
    int shading = 0;                             // FBModelShadingMode value
    std::array<double, 3> translation{0.0, 0.0, 0.0};
    std::array<double, 3> rotation{0.0, 0.0, 0.0};
    std::size_t parent = kNoParent;  // index in SceneDocument::models, or kNoParent
    bool operator==(const SceneModel&) const = default;
};

// A device's model template and the scene model bound to it (by whole label name).
struct SceneTemplateBinding {
    std::string templateName;
    std::string modelName;
    bool operator==(const SceneTemplateBinding&) const = default;
};

struct SceneDevice {
    std::string className;  // the registered class name the host creates it by
    std::string name;       // object name
    bool online = false;
    std::int64_t samplingPeriodTicks = 0;
    std::vector<SceneTemplateBinding> bindings;
    // The device's own entry, in the order its FbxStore wrote it.
    std::vector<FbxField> fields;
    bool operator==(const SceneDevice&) const = default;
};

// A key of a three-component node. FBInterpolation and FBTangentMode values; named in the
// file ("constant", "linear", "cubic"; "auto", "tcb", "user"). 40 bytes, as the host's own.
struct SceneKey {
    std::int64_t timeTicks = 0;
    std::array<double, 3> values{0.0, 0.0, 0.0};
    int interpolation = 2;
    int tangentMode = 0;
    bool operator==(const SceneKey&) const = default;
};

// The keys of one animation node.
struct SceneCurve {
    std::string owner;           // whole label name of the model or device that owns the node
    std::string node;            // e.g. "Lcl Translation"
    std::vector<SceneKey> keys;  // in time order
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
    std::vector<SceneLayer> layers;  // layer 0 is the base layer
    bool operator==(const SceneTake&) const = default;
};

struct SceneDocument {
    std::vector<SceneModel> models;  // depth first; those without a parent are the scene root's children
    std::vector<SceneDevice> devices;
    std::vector<SceneTake> takes;
    std::string currentTake;
    bool operator==(const SceneDocument&) const = default;
};

// Gives the keys of the curve at takes[take].layers[layer].curves[curve] into keys (emptied
// first, reused from curve to curve) when the document's curves leave their keys elsewhere:
// a save of a live take then holds one curve's keys at a time besides the take's own.
using SceneKeysOf =
    std::function<void(std::size_t take, std::size_t layer, std::size_t curve, std::vector<SceneKey>& keys)>;

// The document as JSON text (UTF-8); a failure names the part that the format cannot carry
// (a text that is not valid UTF-8, a model listed before its parent).
Expected<std::string> SceneToText(const SceneDocument& document);
// Parses and checks a document.
Expected<SceneDocument> SceneFromText(std::string_view text);

// A failure, with the reason, when the file could not be written; the previous file, if
// any, is then unchanged. With keysOf, every curve's keys come from it instead of the
// document. Temporaries that a killed save of path left are removed.
Result SaveSceneFile(const std::filesystem::path& path, const SceneDocument& document);
Result SaveSceneFile(const std::filesystem::path& path, const SceneDocument& document, const SceneKeysOf& keysOf);
Expected<SceneDocument> LoadSceneFile(const std::filesystem::path& path);

}  // namespace orhost

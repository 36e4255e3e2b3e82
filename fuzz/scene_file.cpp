// Fuzz target: a scene file's text (version 1 or 2). Whatever the bytes, loading either
// refuses them with a message or gives a document that can be walked completely and saved
// again unchanged.
#include "orhost/scene_file.h"
#include "orhost/fbx_field_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Keeps the reads from being optimised away.
volatile double gSink = 0;

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "scene_file fuzz: %s\n", what);
        std::abort();
    }
}

void Walk(const orhost::SceneModel& model)
{
    double sum = static_cast<double>(model.name.size() + model.className.size()) + model.show + model.shading;
    for (int i = 0; i < 3; ++i) sum += model.color[i] + model.translation[i] + model.rotation[i];
    gSink = gSink + sum + static_cast<double>(model.parent);
}

void ReadFields(const orhost::SceneDevice& device)
{
    orhost::FbxFieldStore store(device.fields);
    for (const orhost::FbxField& field : device.fields) {
        Check(store.FieldReadBegin(field.name.c_str()), "a stored field cannot be opened");
        const int count = store.FieldReadGetCount();
        double sum = 0;
        // Read every value as every kind in turn: a wrong kind must give zero, not crash.
        for (int i = 0; i < count + 1; ++i) {
            switch (i % 3) {
            case 0: sum += std::string_view(store.FieldReadC()).size(); break;
            case 1: sum += store.FieldReadD(); break;
            case 2: sum += store.FieldReadI(); break;
            }
        }
        store.FieldReadEnd();
        gSink = gSink + sum + std::string_view(store.FieldReadC(field.name.c_str(), "")).size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const orhost::Expected<orhost::SceneDocument> loaded = orhost::SceneFromText(text);
    if (!loaded) {
        Check(!loaded.message.empty(), "a refusal without a message");
        return 0;
    }
    const orhost::SceneDocument& doc = *loaded;
    for (std::size_t i = 0; i < doc.models.size(); ++i) {
        Check(doc.models[i].parent == orhost::kNoParent || doc.models[i].parent < i, "a model before its parent");
        Walk(doc.models[i]);
    }
    for (const orhost::SceneDevice& device : doc.devices) {
        gSink = gSink + device.samplingPeriodTicks + device.online + device.bindings.size();
        ReadFields(device);
    }
    for (const orhost::SceneTake& take : doc.takes)
        for (const orhost::SceneLayer& layer : take.layers)
            for (const orhost::SceneCurve& curve : layer.curves)
                for (std::size_t k = 0; k < curve.keys.size(); ++k) {
                    const orhost::SceneKey& key = curve.keys[k];
                    Check(k == 0 || curve.keys[k - 1].timeTicks < key.timeTicks, "keys out of time order");
                    gSink = gSink + key.values[0] + key.values[1] + key.values[2] + key.timeTicks;
                }

    // What was loaded can be saved, and the saved text loads back to the same text.
    const orhost::Expected<std::string> saved = orhost::SceneToText(doc);
    Check(static_cast<bool>(saved), "a loaded scene cannot be saved");
    const orhost::Expected<orhost::SceneDocument> again = orhost::SceneFromText(*saved);
    Check(static_cast<bool>(again), "a saved scene does not load again");
    const orhost::Expected<std::string> savedAgain = orhost::SceneToText(*again);
    Check(savedAgain && *savedAgain == *saved, "save, load, save changed the scene");
    return 0;
}

#include "files/scene_json_writer.h"

#include "files/scene_key_blocks.h"

#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace orhost::files {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 18;

// RapidJSON's output stream: a buffer handed to the sink a chunk at a time. Once the sink
// refuses, everything after is dropped and the writing stops at the next check.
class ChunkedOutput {
public:
    using Ch = char;
    explicit ChunkedOutput(const SceneTextSink& sink) : mSink(sink) { mBuffer.reserve(kChunkBytes + kChunkBytes / 4); }
    void Put(char c)
    {
        mBuffer.push_back(c);
        if (mBuffer.size() >= kChunkBytes) Flush();
    }
    void Flush()
    {
        if (mOk && !mBuffer.empty()) mOk = mSink(mBuffer);
        mBuffer.clear();
    }
    // Whitespace or text that is valid JSON as it is (a quoted base64 block).
    std::string& Raw() { return mBuffer; }
    void FlushIfFull()
    {
        if (mBuffer.size() >= kChunkBytes) Flush();
    }
    bool Ok() const { return mOk; }

private:
    const SceneTextSink& mSink;
    std::string mBuffer;
    bool mOk = true;
};

using Writer = rapidjson::Writer<ChunkedOutput, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                                 rapidjson::kWriteValidateEncodingFlag>;

class SceneWriter {
public:
    SceneWriter(const SceneTextSink& sink, const SceneKeysOf* keysOf) : mOut(sink), mWriter(mOut), mKeysOf(keysOf) {}

    bool Write(const SceneDocument& document)
    {
        mWriter.StartObject();
        Key("format");
        Text(kSceneFormatName, "format");
        Key("version");
        mWriter.Int(kSceneFileVersion);
        Key("currentTake");
        Text(document.currentTake, "currentTake");
        Key("models");
        WriteModels(document.models);
        Key("devices");
        CheckLength(document.devices.size(), "devices");
        mWriter.StartArray();
        for (std::size_t i = 0; i < document.devices.size(); ++i) WriteDevice(document.devices[i], i);
        mWriter.EndArray();
        Key("takes");
        CheckLength(document.takes.size(), "takes");
        mWriter.StartArray();
        for (std::size_t i = 0; i < document.takes.size(); ++i) WriteTake(document.takes[i], i);
        mWriter.EndArray();
        mWriter.EndObject();
        mOut.Raw().push_back('\n');
        mOut.Flush();
        return mOut.Ok();
    }

private:
    // A line break before each model, device, take, layer, curve and key block keeps the
    // file's structure readable in a text viewer at no cost worth counting.
    void NewLine() { mOut.Raw().push_back('\n'); }

    void Key(const char* name) { mWriter.Key(name); }

    void Text(const std::string& text, const std::string& path)
    {
        if (!mWriter.String(text.data(), static_cast<rapidjson::SizeType>(text.size())))
            throw std::runtime_error(path + " is not valid UTF-8 text, which a scene file cannot carry");
    }

    // JSON has no NaN or infinity; they are written as texts so that nothing is lost.
    void Number(double value)
    {
        if (std::isnan(value)) mWriter.String("nan");
        else if (std::isinf(value)) mWriter.String(value > 0 ? "inf" : "-inf");
        else {
            // Shortest text that reads back to the same double; always with a point or an
            // exponent, so that it reads back as a double (-0.0 included).
            char text[32];
            char* end = std::to_chars(text, text + sizeof text, value).ptr;
            if (std::string_view(text, end - text).find_first_of(".e") == std::string_view::npos) {
                *end++ = '.';
                *end++ = '0';
            }
            mWriter.RawValue(text, static_cast<std::size_t>(end - text), rapidjson::kNumberType);
        }
    }

    void Triple(const std::array<double, 3>& values)
    {
        mWriter.StartArray();
        for (double value : values) Number(value);
        mWriter.EndArray();
    }

    static void CheckLength(std::size_t length, const std::string& path)
    {
        if (length > kMaxArrayLength)
            throw std::runtime_error(path + " has " + std::to_string(length) + " entries, more than the " +
                                     std::to_string(kMaxArrayLength) + " a scene file may hold");
    }

    // Nested as the models are, from the depth-first list: every model's parent is the
    // last of the open models that it names.
    void WriteModels(const std::vector<SceneModel>& models)
    {
        CheckLength(models.size(), "models");
        std::vector<std::size_t> open;
        mWriter.StartArray();
        for (std::size_t i = 0; i < models.size(); ++i) {
            const SceneModel& model = models[i];
            const std::string path = "models[" + std::to_string(i) + "]";
            if (model.parent != kNoParent && model.parent >= i)
                throw std::runtime_error(path + " is listed before its parent models[" + std::to_string(model.parent) +
                                         "]");
            while (!open.empty() && open.back() != model.parent) CloseModel(open);
            if (open.empty() && model.parent != kNoParent)
                throw std::runtime_error(path + " is not listed depth first below its parent models[" +
                                         std::to_string(model.parent) + "]");
            // The root object, "models", then an object and a "children" array a level.
            if (2 + 2 * (open.size() + 1) > kMaxNestingDepth)
                throw std::runtime_error(path + " is nested " + std::to_string(open.size() + 1) +
                                         " models deep, deeper than a scene file may hold");
            NewLine();
            mWriter.StartObject();
            Key("name");
            Text(model.name, path + ".name");
            Key("class");
            Text(model.className, path + ".class");
            Key("show");
            mWriter.Bool(model.show);
            Key("color");
            Triple(model.color);
            Key("shading");
            mWriter.Int(model.shading);
            Key("translation");
            Triple(model.translation);
            Key("rotation");
            Triple(model.rotation);
            Key("children");
            mWriter.StartArray();
            open.push_back(i);
        }
        while (!open.empty()) CloseModel(open);
        mWriter.EndArray();
    }

    void CloseModel(std::vector<std::size_t>& open)
    {
        mWriter.EndArray();
        mWriter.EndObject();
        open.pop_back();
    }

    void WriteDevice(const SceneDevice& device, std::size_t index)
    {
        const std::string path = "devices[" + std::to_string(index) + "]";
        NewLine();
        mWriter.StartObject();
        Key("class");
        Text(device.className, path + ".class");
        Key("name");
        Text(device.name, path + ".name");
        Key("online");
        mWriter.Bool(device.online);
        Key("samplingPeriod");
        mWriter.Int64(device.samplingPeriodTicks);
        Key("bindings");
        CheckLength(device.bindings.size(), path + ".bindings");
        mWriter.StartArray();
        for (const SceneTemplateBinding& binding : device.bindings) {
            mWriter.StartObject();
            Key("template");
            Text(binding.templateName, path + ".bindings");
            Key("model");
            Text(binding.modelName, path + ".bindings");
            mWriter.EndObject();
        }
        mWriter.EndArray();
        Key("fields");
        CheckLength(device.fields.size(), path + ".fields");
        mWriter.StartArray();
        for (std::size_t i = 0; i < device.fields.size(); ++i) {
            const FbxField& field = device.fields[i];
            const std::string fieldPath = path + ".fields[" + std::to_string(i) + "]";
            mWriter.StartObject();
            Key("name");
            Text(field.name, fieldPath + ".name");
            Key("values");
            CheckLength(field.values.size(), fieldPath + ".values");
            mWriter.StartArray();
            for (const FbxFieldValue& value : field.values) {
                mWriter.StartObject();
                if (const auto* text = std::get_if<std::string>(&value)) {
                    Key("text");
                    Text(*text, fieldPath + ".values");
                } else if (const auto* number = std::get_if<double>(&value)) {
                    Key("double");
                    Number(*number);
                } else {
                    Key("int");
                    mWriter.Int(std::get<int>(value));
                }
                mWriter.EndObject();
            }
            mWriter.EndArray();
            mWriter.EndObject();
        }
        mWriter.EndArray();
        mWriter.EndObject();
    }

    void WriteTake(const SceneTake& take, std::size_t index)
    {
        const std::string path = "takes[" + std::to_string(index) + "]";
        NewLine();
        mWriter.StartObject();
        Key("name");
        Text(take.name, path + ".name");
        Key("start");
        mWriter.Int64(take.startTicks);
        Key("stop");
        mWriter.Int64(take.stopTicks);
        Key("currentLayer");
        mWriter.Int(take.currentLayer);
        Key("layers");
        CheckLength(take.layers.size(), path + ".layers");
        mWriter.StartArray();
        for (std::size_t l = 0; l < take.layers.size(); ++l) {
            const SceneLayer& layer = take.layers[l];
            const std::string layerPath = path + ".layers[" + std::to_string(l) + "]";
            NewLine();
            mWriter.StartObject();
            Key("name");
            Text(layer.name, layerPath + ".name");
            Key("curves");
            CheckLength(layer.curves.size(), layerPath + ".curves");
            mWriter.StartArray();
            for (std::size_t c = 0; c < layer.curves.size(); ++c) {
                const SceneCurve& curve = layer.curves[c];
                const std::vector<SceneKey>* keys = &curve.keys;
                if (mKeysOf) {
                    mKeys.clear();
                    (*mKeysOf)(index, l, c, mKeys);
                    keys = &mKeys;
                }
                WriteCurve(curve, *keys, layerPath + ".curves[" + std::to_string(c) + "]");
                if (!mOut.Ok()) return;
            }
            mWriter.EndArray();
            mWriter.EndObject();
        }
        mWriter.EndArray();
        mWriter.EndObject();
    }

    static const char* NameOf(int value, const char* const* names, const char* what, const std::string& path)
    {
        if (value < 0 || value >= 3)
            throw std::runtime_error(path + ": " + what + " " + std::to_string(value) + " has no name in the file format");
        return names[value];
    }

    void WriteCurve(const SceneCurve& curve, const std::vector<SceneKey>& keys, const std::string& path)
    {
        CheckLength(keys.size(), path + ".keys");
        NewLine();
        mWriter.StartObject();
        Key("owner");
        Text(curve.owner, path + ".owner");
        Key("node");
        Text(curve.node, path + ".node");
        Key("count");
        mWriter.Uint64(keys.size());
        Key("modes");
        mWriter.StartArray();
        for (std::size_t i = 0; i < keys.size();) {
            std::size_t end = i + 1;
            while (end < keys.size() && keys[end].interpolation == keys[i].interpolation &&
                   keys[end].tangentMode == keys[i].tangentMode)
                ++end;
            const std::string at = path + ".keys[" + std::to_string(i) + "]";
            mWriter.StartArray();
            mWriter.Uint64(end - i);
            mWriter.String(NameOf(keys[i].interpolation, kInterpolationNames, "interpolation", at));
            mWriter.String(NameOf(keys[i].tangentMode, kTangentModeNames, "tangent mode", at));
            mWriter.EndArray();
            i = end;
        }
        mWriter.EndArray();
        for (std::size_t i = 1; i < keys.size(); ++i)
            if (keys[i].timeTicks <= keys[i - 1].timeTicks)
                throw std::runtime_error(path + ".keys[" + std::to_string(i) + "]: time " +
                                         std::to_string(keys[i].timeTicks) + " is not after the key before it");
        Key("keys");
        mWriter.StartArray();
        for (std::size_t first = 0; first < keys.size(); first += kKeysPerBlock) {
            NewLine();
            // The block is valid JSON as it is: the writer puts the comma before it, the
            // block goes into the buffer directly.
            mWriter.RawValue("", 0, rapidjson::kStringType);
            AppendKeyBlock(keys.data() + first, std::min(kKeysPerBlock, keys.size() - first), mOut.Raw());
            mOut.FlushIfFull();
        }
        mWriter.EndArray();
        mWriter.EndObject();
    }

    ChunkedOutput mOut;
    Writer mWriter;
    const SceneKeysOf* mKeysOf;
    std::vector<SceneKey> mKeys;
};

}  // namespace

bool WriteSceneJson(const SceneDocument& document, const SceneKeysOf* keysOf, const SceneTextSink& sink)
{
    SceneWriter writer(sink, keysOf);
    return writer.Write(document);
}

}  // namespace orhost::files

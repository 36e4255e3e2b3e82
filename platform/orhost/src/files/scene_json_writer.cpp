/*
 * Walks a scene document from the top and streams it to a sink as JSON text. SceneWriter checks
 * the parts as it reaches them and drives RapidJSON's writer, which adds commas, colons and
 * escapes; that writer puts its characters into ChunkedOutput, whose buffer also takes line breaks
 * and key blocks directly. The write methods that can fail return false, and their callers pass it
 * straight up. mFailure then tells a document that cannot be written from a sink that refused. As
 * chunks leave before later parts are checked, a failure can come after the sink has taken text.
 */
#include "files/scene_json_writer.h"

#include "files/scene_key_blocks.h"

#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>

namespace orhost::files {
namespace {

// 262144 bytes, the size at which the buffer goes to the sink. A chunk can be larger, since text
// added through Raw() is not cut at this size.
constexpr std::size_t kChunkBytes = std::size_t{1} << 18;

// RapidJSON's output stream: a buffer handed to the sink a chunk at a time. Once the sink
// refuses, everything after is dropped and the writing stops at the next check.
class ChunkedOutput {
public:
    using Ch = char;
    // The extra quarter (65536 bytes) leaves room for what Raw() adds past a full chunk, so that
    // the buffer seldom has to grow.
    explicit ChunkedOutput(const SceneTextSink& sink) : mSink(sink) { mBuffer.reserve(kChunkBytes + kChunkBytes / 4); }
    void Put(char c)
    {
        mBuffer.push_back(c);
        if (mBuffer.size() >= kChunkBytes) Flush();
    }
    void Flush()
    {
        // The sink sees the buffer itself, which is cleared right after, so it must use or copy
        // the bytes before it returns. After a refusal mOk stays false and the sink is not called
        // again; clearing all the same keeps the dropped text from piling up.
        if (mOk && !mBuffer.empty()) mOk = mSink(mBuffer);
        mBuffer.clear();
    }
    // Whitespace or text that is valid JSON as it is (a quoted base64 block).
    std::string& Raw() { return mBuffer; }
    // For use after a large append through Raw(), which passes by the size check in Put.
    void FlushIfFull()
    {
        if (mBuffer.size() >= kChunkBytes) Flush();
    }
    bool Ok() const { return mOk; }

private:
    // Held by reference: the sink must outlive this object.
    const SceneTextSink& mSink;
    std::string mBuffer;
    bool mOk = true;
};

using Writer = rapidjson::Writer<ChunkedOutput, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                                 rapidjson::kWriteValidateEncodingFlag>;

class SceneWriter {
public:
    SceneWriter(const SceneTextSink& sink, const SceneKeysOf* keysOf) : mOut(sink), mWriter(mOut), mKeysOf(keysOf) {}

    // False when the document cannot be carried (Failure() says why) or the sink refused.
    bool Write(const SceneDocument& document)
    {
        // The format's name and version come first, so that a reader taking the text as a stream
        // meets them before any content.
        mWriter.StartObject();
        if (!TextMember("format", kSceneFormatName, "format")) return false;
        Key("version");
        mWriter.Int(kSceneFileVersion);
        if (!TextMember("currentTake", document.currentTake, "currentTake")) return false;
        Key("models");
        if (!WriteModels(document.models)) return false;
        if (!OpenArray("devices", document.devices.size(), "devices")) return false;
        for (std::size_t i = 0; i < document.devices.size(); ++i)
            if (!WriteDevice(document.devices[i], i)) return false;
        mWriter.EndArray();
        if (!OpenArray("takes", document.takes.size(), "takes")) return false;
        for (std::size_t i = 0; i < document.takes.size(); ++i)
            if (!WriteTake(document.takes[i], i)) return false;
        mWriter.EndArray();
        mWriter.EndObject();
        // Raw() never flushes, so without the call below this last line break would stay in the
        // buffer.
        mOut.Raw().push_back('\n');
        mOut.Flush();
        // Catches a refusal that came after the last check in WriteLayer, such as one in the flush
        // just above.
        return mOut.Ok();
    }

    // What the file could not carry; empty when the sink refused instead.
    const std::string& Failure() const { return mFailure; }

private:
    // Returns false so that callers can fail in one statement. The message must not be empty, as
    // an empty one is read as a refusal by the sink.
    bool Fail(std::string message)
    {
        mFailure = std::move(message);
        return false;
    }

    // A line break before each model, device, take, layer, curve and key block keeps the
    // file's structure readable in a text viewer at no cost worth counting.
    void NewLine() { mOut.Raw().push_back('\n'); }

    void Key(const char* name) { mWriter.Key(name); }

    bool Text(const std::string& text, const std::string& path)
    {
        // The writer's validating flag makes String return false on bad UTF-8, by which time part
        // of the text may already be in the output. The length is passed along, so a zero byte
        // inside the text is written as an escape and does not end it.
        if (!mWriter.String(text.data(), static_cast<rapidjson::SizeType>(text.size())))
            return Fail(path + " is not valid UTF-8 text, which a scene file cannot carry");
        return true;
    }

    // name is the key in the file; path serves only the failure message.
    bool TextMember(const char* name, const std::string& text, const std::string& path)
    {
        Key(name);
        return Text(text, path);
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
            // The shortest form of a double takes at most 24 characters
            // (-2.2250738585072014e-308), so 32 leave room for the ".0" and the conversion cannot
            // run out of space.
            char* end = std::to_chars(text, text + sizeof text, value).ptr;
            // 5 comes out as "5" and becomes "5.0", and -0.0 goes from "-0" to "-0.0"; 1e+100 has
            // its exponent and stays. Without this a whole double would read back as an integer,
            // and -0.0 would lose its sign.
            if (std::string_view(text, end - text).find_first_of(".e") == std::string_view::npos) {
                *end++ = '.';
                *end++ = '0';
            }
            // The digits go in unchanged, while the writer still places the comma or colon before
            // them.
            mWriter.RawValue(text, static_cast<std::size_t>(end - text), rapidjson::kNumberType);
        }
    }

    void Triple(const char* name, const std::array<double, 3>& values)
    {
        Key(name);
        mWriter.StartArray();
        for (double value : values) Number(value);
        mWriter.EndArray();
    }

    bool CheckLength(std::size_t length, const std::string& path)
    {
        if (length > kMaxArrayLength)
            return Fail(path + " has " + std::to_string(length) + " entries, more than the " +
                        std::to_string(kMaxArrayLength) + " a scene file may hold");
        return true;
    }

    // The member's name and the start of its array of length entries.
    bool OpenArray(const char* name, std::size_t length, const std::string& path)
    {
        // Checked before the name is written. The caller closes the array with EndArray once its
        // entries are done.
        if (!CheckLength(length, path)) return false;
        Key(name);
        mWriter.StartArray();
        return true;
    }

    // Nested as the models are, from the depth-first list: every model's parent is the
    // last of the open models that it names.
    bool WriteModels(const std::vector<SceneModel>& models)
    {
        if (!CheckLength(models.size(), "models")) return false;
        // Indices of the models whose objects are still open, outermost first. With parents none,
        // 0, 1, 0 the stack is [0, 1, 2] when model 3 arrives; models 2 and 1 are closed, and
        // model 3 goes into the children of model 0.
        std::vector<std::size_t> open;
        mWriter.StartArray();
        for (std::size_t i = 0; i < models.size(); ++i) {
            const SceneModel& model = models[i];
            const std::string path = "models[" + std::to_string(i) + "]";
            // Also refuses a model that names itself as its parent.
            if (model.parent != kNoParent && model.parent >= i)
                return Fail(path + " is listed before its parent models[" + std::to_string(model.parent) + "]");
            while (!open.empty() && open.back() != model.parent) CloseModel(open);
            // The loop above closed every open model without meeting the parent, so the parent's
            // object had ended earlier. With parents none, 0, none, 0, model 2 closes models 1 and
            // 0, and model 3 can no longer go below model 0.
            if (open.empty() && model.parent != kNoParent)
                return Fail(path + " is not listed depth first below its parent models[" +
                            std::to_string(model.parent) + "]");
            // The root object, "models", then an object and a "children" array a level.
            if (2 + 2 * (open.size() + 1) > kMaxNestingDepth)
                return Fail(path + " is nested " + std::to_string(open.size() + 1) +
                            " models deep, deeper than a scene file may hold");
            NewLine();
            mWriter.StartObject();
            if (!TextMember("name", model.name, path + ".name") ||
                !TextMember("class", model.className, path + ".class"))
                return false;
            Key("show");
            mWriter.Bool(model.show);
            Triple("color", model.color);
            Key("shading");
            mWriter.Int(model.shading);
            Triple("translation", model.translation);
            Triple("rotation", model.rotation);
            // Must be the last member: the array stays open for the models that follow, and
            // CloseModel ends it together with the object around it.
            Key("children");
            mWriter.StartArray();
            // Each entry stands for two open levels, the object and its array, which is what the
            // depth check counts: below one open model the next reaches 2 + 2 * 2 = 6.
            open.push_back(i);
        }
        while (!open.empty()) CloseModel(open);
        mWriter.EndArray();
        return true;
    }

    void CloseModel(std::vector<std::size_t>& open)
    {
        mWriter.EndArray();
        mWriter.EndObject();
        open.pop_back();
    }

    bool WriteDevice(const SceneDevice& device, std::size_t index)
    {
        const std::string path = "devices[" + std::to_string(index) + "]";
        NewLine();
        mWriter.StartObject();
        if (!TextMember("class", device.className, path + ".class") || !TextMember("name", device.name, path + ".name"))
            return false;
        Key("online");
        mWriter.Bool(device.online);
        Key("samplingPeriod");
        mWriter.Int64(device.samplingPeriodTicks);
        if (!OpenArray("bindings", device.bindings.size(), path + ".bindings")) return false;
        for (const SceneTemplateBinding& binding : device.bindings) {
            mWriter.StartObject();
            if (!TextMember("template", binding.templateName, path + ".bindings") ||
                !TextMember("model", binding.modelName, path + ".bindings"))
                return false;
            mWriter.EndObject();
        }
        mWriter.EndArray();
        if (!OpenArray("fields", device.fields.size(), path + ".fields")) return false;
        for (std::size_t i = 0; i < device.fields.size(); ++i)
            if (!WriteField(device.fields[i], path + ".fields[" + std::to_string(i) + "]")) return false;
        mWriter.EndArray();
        mWriter.EndObject();
        return true;
    }

    bool WriteField(const FbxField& field, const std::string& path)
    {
        mWriter.StartObject();
        if (!TextMember("name", field.name, path + ".name")) return false;
        if (!OpenArray("values", field.values.size(), path + ".values")) return false;
        for (const FbxFieldValue& value : field.values) {
            mWriter.StartObject();
            // Each value is an object whose one member names its type, so the int 3 and the double
            // 3.0 stay apart; FieldValue reads this form back. A further type in the variant would
            // need a branch of its own, as std::get<int> throws on anything but an int.
            if (const auto* text = std::get_if<std::string>(&value)) {
                if (!TextMember("text", *text, path + ".values")) return false;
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
        return true;
    }

    bool WriteTake(const SceneTake& take, std::size_t index)
    {
        const std::string path = "takes[" + std::to_string(index) + "]";
        NewLine();
        mWriter.StartObject();
        if (!TextMember("name", take.name, path + ".name")) return false;
        Key("start");
        mWriter.Int64(take.startTicks);
        Key("stop");
        mWriter.Int64(take.stopTicks);
        Key("currentLayer");
        mWriter.Int(take.currentLayer);
        if (!OpenArray("layers", take.layers.size(), path + ".layers")) return false;
        for (std::size_t l = 0; l < take.layers.size(); ++l)
            if (!WriteLayer(take.layers[l], index, l, path + ".layers[" + std::to_string(l) + "]")) return false;
        mWriter.EndArray();
        mWriter.EndObject();
        return true;
    }

    // take and index are the positions handed to the key source, which finds a curve by take,
    // layer and curve number.
    bool WriteLayer(const SceneLayer& layer, std::size_t take, std::size_t index, const std::string& path)
    {
        NewLine();
        mWriter.StartObject();
        if (!TextMember("name", layer.name, path + ".name")) return false;
        if (!OpenArray("curves", layer.curves.size(), path + ".curves")) return false;
        for (std::size_t c = 0; c < layer.curves.size(); ++c) {
            const SceneCurve& curve = layer.curves[c];
            const std::vector<SceneKey>* keys = &curve.keys;
            if (mKeysOf) {
                // One buffer serves all curves and keeps its capacity. It is emptied first so that
                // no keys of the curve before remain.
                mKeys.clear();
                (*mKeysOf)(take, index, c, mKeys);
                keys = &mKeys;
            }
            if (!WriteCurve(curve, *keys, path + ".curves[" + std::to_string(c) + "]")) return false;
            // Stops after the curve in which the sink refused, before keys are fetched for
            // another. mFailure stays empty, which marks the refusal.
            if (!mOut.Ok()) return false;
        }
        mWriter.EndArray();
        mWriter.EndObject();
        return true;
    }

    // The name of a key kind, or null after a failure saying the file has none for it.
    const char* NameOf(int value, const char* const* names, const char* what, const std::string& path)
    {
        // Must come before the lookup: both name tables have three entries, and the value is used
        // as an index into them.
        if (value < 0 || value >= 3) {
            Fail(path + ": " + what + " " + std::to_string(value) + " has no name in the file format");
            return nullptr;
        }
        return names[value];
    }

    // Writes the key kinds as runs under "modes" and the keys themselves in blocks under "keys".
    bool WriteCurve(const SceneCurve& curve, const std::vector<SceneKey>& keys, const std::string& path)
    {
        if (keys.size() > kMaxCurveKeys)
            return Fail(path + " has " + std::to_string(keys.size()) + " keys, more than the " +
                        std::to_string(kMaxCurveKeys) + " a curve of a scene file may hold");
        NewLine();
        mWriter.StartObject();
        if (!TextMember("owner", curve.owner, path + ".owner") || !TextMember("node", curve.node, path + ".node"))
            return false;
        // The total comes ahead of the keys, so that a reader can make room for them before they
        // arrive.
        Key("count");
        mWriter.Uint64(keys.size());
        Key("modes");
        mWriter.StartArray();
        // One entry for each stretch of neighbouring keys of the same kinds. Two linear/auto keys
        // and then a cubic/user one give [2, "linear", "auto"] and [1, "cubic", "user"]; the
        // counts add up to "count". Checking the names of a run's first key is enough, since the
        // rest are equal to it.
        for (std::size_t i = 0; i < keys.size();) {
            std::size_t end = i + 1;
            while (end < keys.size() && keys[end].interpolation == keys[i].interpolation &&
                   keys[end].tangentMode == keys[i].tangentMode)
                ++end;
            const std::string at = path + ".keys[" + std::to_string(i) + "]";
            const char* interpolation = NameOf(keys[i].interpolation, kInterpolationNames, "interpolation", at);
            // Looked up only when the first name was found, so that a second failure cannot
            // replace the first message.
            const char* tangentMode = interpolation ? NameOf(keys[i].tangentMode, kTangentModeNames, "tangent mode", at)
                                                    : nullptr;
            if (!tangentMode) return false;
            mWriter.StartArray();
            mWriter.Uint64(end - i);
            mWriter.String(interpolation);
            mWriter.String(tangentMode);
            mWriter.EndArray();
            i = end;
        }
        mWriter.EndArray();
        // Times must rise strictly, so equal ones fail too: 0, 10, 10 is refused at keys[2]. The
        // whole curve is checked before its first block is written.
        for (std::size_t i = 1; i < keys.size(); ++i)
            if (keys[i].timeTicks <= keys[i - 1].timeTicks)
                return Fail(path + ".keys[" + std::to_string(i) + "]: time " + std::to_string(keys[i].timeTicks) +
                            " is not after the key before it");
        Key("keys");
        mWriter.StartArray();
        for (std::size_t first = 0; first < keys.size(); first += kKeysPerBlock) {
            // The break enters the buffer before the writer adds its comma, so from the second
            // block on the comma starts the new line. JSON allows whitespace on either side of it.
            NewLine();
            // The block is valid JSON as it is: the writer puts the comma before it, the
            // block goes into the buffer directly.
            mWriter.RawValue("", 0, rapidjson::kStringType);
            // The last block takes what is left, which may be fewer than kKeysPerBlock keys.
            AppendKeyBlock(keys.data() + first, std::min(kKeysPerBlock, keys.size() - first), mOut.Raw());
            mOut.FlushIfFull();
        }
        mWriter.EndArray();
        mWriter.EndObject();
        return true;
    }

    // Declared before mWriter, which writes into it: members are built in this order and destroyed
    // in reverse.
    ChunkedOutput mOut;
    Writer mWriter;
    // Null when the keys are those stored in the document's curves.
    const SceneKeysOf* mKeysOf;
    std::vector<SceneKey> mKeys;
    std::string mFailure;
};

}  // namespace

Result WriteSceneJson(const SceneDocument& document, const SceneKeysOf* keysOf, const SceneTextSink& sink)
{
    SceneWriter writer(sink, keysOf);
    if (writer.Write(document)) return Result::Success();
    // A problem in the document takes precedence: if one is found after the sink has refused but
    // before that is noticed, its message is the one returned.
    if (writer.Failure().empty()) return Result::Failure("the text's output refused it");
    return Result::Failure(writer.Failure());
}

}  // namespace orhost::files

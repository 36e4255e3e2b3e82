/*
 * Streams a scene's JSON text into a SceneDocument without holding the text whole. ChunkedInput
 * feeds RapidJSON from the source's chunks and bounds the length of a token; SceneHandler receives
 * the parse events and keeps a stack of frames that says where in the scene each value belongs.
 * Large arrays are entered element by element, small values are gathered by ValueCapture and then
 * converted, and unknown members are passed over. The version must be read before the takes, since
 * it decides how curves are stored. The first problem stops the parse and is reported with its
 * place in the text.
 */
#include "files/scene_json_reader.h"

#include "files/scene_json_values.h"
#include "files/scene_json_writer.h"
#include "files/scene_key_blocks.h"

#include <rapidjson/encodings.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cassert>
#include <charconv>
#include <map>

namespace orhost::files {
namespace {

// RapidJSON's input stream over the source's chunks. One token (a text, a number, the
// space between two) longer than kMaxValueBytes ends the input, so that no value of a
// hostile file is ever held whole, however long. RapidJSON peeks and takes every byte, so
// both are one comparison against a limit: the chunk's end or the token's budget.
class ChunkedInput {
public:
    using Ch = char;
    // Keeps a reference, so the source must outlive the input.
    explicit ChunkedInput(const SceneTextSource& source) : mSource(source) {}

    // Peek has to be const for RapidJSON, yet at a limit it may need the next chunk, hence the
    // cast. The '\0' it gives when nothing is left is what RapidJSON takes for the end.
    Ch Peek() const { return mAt != mLimit || const_cast<ChunkedInput*>(this)->Advance() ? *mAt : '\0'; }
    Ch Take() { return mAt != mLimit || Advance() ? *mAt++ : '\0'; }
    // With 1000 bytes in earlier chunks and mAt 20 bytes into this one, the position is 1020. At
    // the end the pointers are all null and the offset alone is the length of the text.
    std::size_t Tell() const { return mChunkOffset + static_cast<std::size_t>(mAt - mChunk); }
    // A parse event came: the next token starts.
    void TokenDone()
    {
        mTokenEnd = Tell() + kMaxValueBytes;
        // The new budget may end inside the present chunk or beyond it, so the limit has to be
        // worked out again.
        SetLimit();
    }
    bool Overlong() const { return mOverlong; }
    // Whether the input stopped at a zero byte of the text (RapidJSON reads one as the end).
    bool AtZeroByte() const { return mAt && mAt < mEnd && *mAt == '\0'; }

    // Only in-place parsing writes to the stream; this reader does not.
    Ch* PutBegin()
    {
        assert(false);
        return nullptr;
    }
    void Put(Ch) { assert(false); }
    void Flush() { assert(false); }
    std::size_t PutEnd(Ch*)
    {
        assert(false);
        return 0;
    }

private:
    // At the limit: true when there is more to read (a new chunk), false at the end of the
    // text or of the token's budget.
    bool Advance()
    {
        // Bytes remain in the chunk, so it was the token's budget that stopped the reading.
        if (mAt != mEnd) {
            mOverlong = true;
            return false;
        }
        // Once the source has given an empty chunk it is not called again.
        if (mDone) return false;
        // Must precede the call to the source: the old chunk's length is added while its pointers
        // are still held.
        mChunkOffset += static_cast<std::size_t>(mEnd - mChunk);
        const std::string_view chunk = mSource();
        mChunk = mAt = chunk.data();
        mEnd = chunk.data() + chunk.size();
        if (chunk.empty()) {
            mDone = true;
            mChunk = mAt = mEnd = mLimit = nullptr;
            return false;
        }
        SetLimit();
        // When a budget ends exactly at a chunk's end, the new limit equals mAt; the second
        // Advance then finds bytes left and marks the token overlong.
        return mAt != mLimit || Advance();
    }

    void SetLimit()
    {
        // Compared first because the unsigned subtraction would wrap if the position were past the
        // budget.
        const std::size_t left = mTokenEnd > Tell() ? mTokenEnd - Tell() : 0;
        // With 100 bytes left in the chunk and 40 in the budget, the limit is mAt + 40; with 40
        // and 100 it is the chunk's end.
        mLimit = static_cast<std::size_t>(mEnd - mAt) > left ? mAt + left : mEnd;
    }

    const SceneTextSource& mSource;
    const char* mChunk = nullptr;
    const char* mAt = nullptr;
    const char* mEnd = nullptr;
    const char* mLimit = nullptr;
    std::size_t mChunkOffset = 0;  // of mChunk in the text
    std::size_t mTokenEnd = kMaxValueBytes;
    bool mDone = false;
    bool mOverlong = false;
};

// Parsing runs without RapidJSON's own encoding check, so texts and member names are checked here.
// The loop goes by size and not by a zero byte, as a JSON text may contain an escaped one. A
// sequence cut off at the end fails, because the stream then yields '\0' where a continuation byte
// is due.
bool ValidUtf8(const char* text, std::size_t size)
{
    // Validate copies what it reads to an output stream; nothing here needs the copy.
    struct Discard {
        using Ch = char;
        void Put(Ch) {}
    } discard;
    rapidjson::MemoryStream in(text, size);
    while (in.Tell() < size)
        if (!rapidjson::UTF8<>::Validate(in, discard)) return false;
    return true;
}

// A small value captured whole as it streams by, for the checks of scene_json_values.h.
class ValueCapture {
public:
    void Begin()
    {
        mRoot = Json();
        mOpen.clear();
        mValues = 0;
    }
    // Each returns true when the captured value is complete.
    bool Scalar(Json value)
    {
        Place(std::move(value));
        // With no array or object open, the scalar was itself the whole value.
        return mOpen.empty();
    }
    // The container is put into the tree first and filled in place through the pointer.
    void Open(bool object) { mOpen.push_back(Place(object ? Json::object() : Json::array())); }
    void Key(std::string key) { mKey = std::move(key); }
    bool Close()
    {
        mOpen.pop_back();
        return mOpen.empty();
    }
    const Json& Value() const { return mRoot; }

private:
    Json* Place(Json value)
    {
        // Containers count as well: [1, 2] is three values. The total is kept across all levels,
        // so nesting does not get round the limit.
        if (++mValues > kMaxArrayLength)
            throw SceneShapeError({}, "more than " + std::to_string(kMaxArrayLength) + " values in one entry");
        if (mOpen.empty()) {
            mRoot = std::move(value);
            return &mRoot;
        }
        Json& parent = *mOpen.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A member name that comes twice keeps the later value.
        Json& member = parent[mKey];
        member = std::move(value);
        return &member;
    }

    Json mRoot;
    // The pointers hold because only the innermost container grows. An array that moves its
    // elements as it grows has no open one among them.
    std::vector<Json*> mOpen;  // the open arrays and objects, innermost last
    std::string mKey;
    std::size_t mValues = 0;
};

// The places in the structure where a value can begin. Keys1 holds the key entries of version 1;
// Modes and Blocks hold the mode runs and base64 key texts of the later format.
enum class Kind : std::uint8_t {
    Root,
    Document,
    Models,
    Model,
    Devices,
    Takes,
    Take,
    Layers,
    Layer,
    Curves,
    Curve,
    Keys1,
    Modes,
    Blocks
};

// The other kinds are arrays, except Root, which stands for the text around the document.
bool IsObject(Kind kind)
{
    return kind == Kind::Document || kind == Kind::Model || kind == Kind::Take || kind == Kind::Layer ||
           kind == Kind::Curve;
}

// One open array or object of the document's structure.
struct Frame {
    Kind kind = Kind::Root;
    std::size_t item = 0;    // Model, Take, Layer, Curve: the index of what it fills; Models: the parent
    std::size_t count = 0;   // arrays: elements begun
    // Bit i belongs to entry i of Required: for the document, "version" is bit 1, and all three
    // members together give 7.
    std::uint32_t seen = 0;  // objects: the members found, a bit each
    std::string member;      // objects: the member being read
};

// The members an object must have, in bit order.
const std::vector<const char*>& Required(Kind kind, int version)
{
    // The model, take and curve lists also tell Dispatch which members to capture. A name added
    // there becomes required as well, and needs its own branch in Captured, where the last else
    // takes whatever name is left.
    static const std::vector<const char*> document{"format", "version", "currentTake"};
    static const std::vector<const char*> model{"name", "class", "show", "color", "shading", "translation", "rotation"};
    static const std::vector<const char*> take{"name", "start", "stop", "currentLayer"};
    static const std::vector<const char*> layer{"name"};
    static const std::vector<const char*> curve1{"owner", "node", "component"};
    static const std::vector<const char*> curve2{"owner", "node", "count"};
    static const std::vector<const char*> none;
    switch (kind) {
    case Kind::Document: return document;
    case Kind::Model: return model;
    case Kind::Take: return take;
    case Kind::Layer: return layer;
    case Kind::Curve: return version == 1 ? curve1 : curve2;
    default: return none;
    }
}

// Thrown with the place already in the message, unlike SceneShapeError, whose path starts at the
// captured value and is completed in Guard.
struct Failure {
    std::string message;
};

// A curve of version 1: one component of one node.
struct ComponentCurve {
    std::string owner;
    std::string node;
    int component = 0;
    std::vector<ComponentKey> keys;
};

// Each event goes through Guard to Scalar, Open or Close, which work in one of three states:
// capturing a small value, skipping an unknown member, or moving through the structure. In the
// last state Dispatch chooses what happens to a value that begins, Captured stores a finished one,
// and Finish checks an array or object as it closes.
class SceneHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, SceneHandler> {
public:
    SceneHandler(ChunkedInput& input, std::uintmax_t totalBytes) : mInput(input), mTotalBytes(totalBytes)
    {
        // The Root frame lies below everything, so mFrames.back() is valid from the first event
        // on.
        Enter(Kind::Root);
    }

    bool Null()
    {
        return Guard([&] { Scalar(Json(nullptr)); });
    }
    bool Bool(bool value)
    {
        return Guard([&] { Scalar(Json(value)); });
    }
    bool Int(int value)
    {
        return Guard([&] { Scalar(Json(value)); });
    }
    bool Uint(unsigned value)
    {
        return Guard([&] { Scalar(Json(value)); });
    }
    bool Int64(std::int64_t value)
    {
        return Guard([&] { Scalar(Json(value)); });
    }
    bool Uint64(std::uint64_t value)
    {
        return Guard([&] { Scalar(Json(value)); });
    }
    bool Double(double value)
    {
        return Guard([&] { Scalar(Json(value)); });
    }
    // Numbers come as their text and are converted here, exactly (from_chars rounds
    // correctly): whole numbers as integers, the rest as doubles.
    bool RawNumber(const char* text, rapidjson::SizeType size, bool)
    {
        return Guard([&] { Scalar(Number({text, size})); });
    }
    bool String(const char* text, rapidjson::SizeType size, bool)
    {
        return Guard([&] {
            // Key blocks are decoded straight from the parser's text, without a copy into a Json.
            // The state is tested first because the top frame stays the same while a value is
            // captured or skipped.
            if (!mCapturing && mSkipping == 0 && mFrames.back().kind == Kind::Blocks) return Block({text, size});
            // Also applies to texts inside skipped members.
            if (!ValidUtf8(text, size)) throw Failure{At(true) + ": a text that is not valid UTF-8"};
            Scalar(Json(std::string(text, size)));
        });
    }
    bool StartObject()
    {
        return Guard([&] { Open(true); });
    }
    bool Key(const char* text, rapidjson::SizeType size, bool)
    {
        return Guard([&] {
            // The frame still holds the previous member's name, so the message names the enclosing
            // object instead.
            if (!ValidUtf8(text, size)) throw Failure{At(false) + ": a member name that is not valid UTF-8"};
            // A name inside a skipped member is dropped; it must not replace the name held by the
            // enclosing frame.
            if (mCapturing) mCapture.Key(std::string(text, size));
            else if (mSkipping == 0) mFrames.back().member.assign(text, size);
        });
    }
    bool EndObject(rapidjson::SizeType)
    {
        return Guard([&] { Close(); });
    }
    bool StartArray()
    {
        return Guard([&] { Open(false); });
    }
    bool EndArray(rapidjson::SizeType)
    {
        return Guard([&] { Close(); });
    }

    const std::string& Error() const { return mError; }
    SceneDocument& Document() { return mDocument; }

private:
    enum class Action { Capture, Skip, Enter };

    template <class Event>
    bool Guard(Event&& event)
    {
        // Done for every event, before its work, so that each token gets a full budget of its own.
        mInput.TokenDone();
        // No exception passes through RapidJSON: the message is kept and the false returned stops
        // the parse. std::bad_alloc is caught before std::exception, which would take it too.
        try {
            event();
            return true;
        } catch (const Failure& failure) {
            mError = failure.message;
        } catch (const SceneShapeError& error) {
            mError = Where(error.where) + ": " + error.what();
        } catch (const std::bad_alloc&) {
            mError = At(true) + ": not enough memory to read the scene";
        } catch (const std::exception& error) {
            mError = At(true) + ": " + error.what();
        }
        return false;
    }

    // The JSON path of the value being read; inner: down to the member or element of the
    // innermost open array or object, else that array or object itself.
    std::string At(bool inner) const
    {
        // Inside the second layer of the first take, while "curves" is read, this gives
        // "takes[0].layers[1].curves", or "takes[0].layers[1]" when inner is false. Frame 0 is
        // Root and adds nothing.
        std::string path;
        for (std::size_t i = 1; i < mFrames.size(); ++i) {
            const Frame& frame = mFrames[i];
            if (i + 1 == mFrames.size() && !inner) break;
            if (IsObject(frame.kind)) {
                if (!frame.member.empty()) path += (path.empty() ? "" : ".") + frame.member;
            } else if (frame.count > 0) {
                // count includes the element being read, so its index is one less.
                path += "[" + std::to_string(frame.count - 1) + "]";
            }
        }
        return path.empty() ? "(document)" : path;
    }

    // Joins the handler's path with one inside the captured value: "models[0].color" and "[1]"
    // give "models[0].color[1]", while a member name is joined with a dot.
    std::string Where(const std::string& below) const
    {
        std::string path = At(true);
        if (below.empty()) return path;
        if (path == "(document)") return below;
        return path + (below.front() == '[' ? "" : ".") + below;
    }

    [[noreturn]] void Fail(bool inner, const std::string& message) const { throw Failure{At(inner) + ": " + message}; }

    Json Number(std::string_view text) const
    {
        const char* end = text.data() + text.size();
        // Without a fraction or exponent the number is tried as an integer, signed only if it has
        // a minus. One that does not fit falls through to double: 18446744073709551616 is one more
        // than 64 unsigned bits can hold.
        if (text.find_first_of(".eE") == std::string_view::npos) {
            if (text.front() == '-') {
                std::int64_t value = 0;
                if (std::from_chars(text.data(), end, value).ec == std::errc()) return Json(value);
            } else {
                std::uint64_t value = 0;
                if (std::from_chars(text.data(), end, value).ec == std::errc()) return Json(value);
            }
        }
        double value = 0;
        if (std::from_chars(text.data(), end, value).ec != std::errc())
            Fail(true, std::string(text) + " is beyond the range of a double");
        return Json(value);
    }

    void Scalar(Json value)
    {
        if (mCapturing) {
            if (mCapture.Scalar(std::move(value))) Captured();
            return;
        }
        if (mSkipping > 0) return;
        // A scalar is captured or skipped. The branches of Dispatch that enter an array or object
        // fail on it first.
        if (Dispatch(false, false) == Action::Capture) {
            mCapture.Begin();
            mCapture.Scalar(std::move(value));
            // The value is complete at once, so mCapturing never has to be set for it.
            Captured();
        }
    }

    void Open(bool object)
    {
        // Counted ahead of the state checks, so levels inside captured and skipped values count
        // too.
        if (++mDepth > kMaxNestingDepth)
            throw Failure{"byte " + std::to_string(mInput.Tell()) + ": nested deeper than " +
                          std::to_string(kMaxNestingDepth) + " levels"};
        if (mCapturing) return mCapture.Open(object);
        if (mSkipping > 0) {
            // Counts the open levels of the skipped member; Close brings it back to 0 at the
            // member's own end.
            ++mSkipping;
            return;
        }
        switch (Dispatch(true, object)) {
        case Action::Capture:
            mCapturing = true;
            mCapture.Begin();
            mCapture.Open(object);
            break;
        case Action::Skip: mSkipping = 1; break;
        // Dispatch has already pushed the frame.
        case Action::Enter: break;
        }
    }

    void Close()
    {
        --mDepth;
        if (mCapturing) {
            if (mCapture.Close()) {
                mCapturing = false;
                Captured();
            }
            return;
        }
        if (mSkipping > 0) {
            --mSkipping;
            return;
        }
        // Has to run before the pop: the checks find the layer or curve, and the path for a
        // message, through the frame that is closing.
        Finish(mFrames.back());
        mFrames.pop_back();
    }

    void Enter(Kind kind, std::size_t item = 0)
    {
        Frame frame;
        frame.kind = kind;
        frame.item = item;
        mFrames.push_back(std::move(frame));
    }

    void ExpectArray(bool structured, bool object)
    {
        if (!structured || object) Fail(true, "expected an array");
    }

    void ExpectObject(bool structured, bool object)
    {
        if (!structured || !object) Fail(true, "expected an object");
    }

    // Decides what reads the value that begins now, in the innermost open array or object.
    Action Dispatch(bool structured, bool object)
    {
        // Enter may move the frames in memory, so top and member must not be used after it. Each
        // branch returns right after entering.
        Frame& top = mFrames.back();
        // An array's elements are counted as they begin, which stops an overlong array at its
        // first extra entry.
        if (!IsObject(top.kind) && top.kind != Kind::Root && ++top.count > kMaxArrayLength)
            Fail(false,
                 std::to_string(top.count) + " entries, more than the " + std::to_string(kMaxArrayLength) + " allowed");
        const std::string& member = top.member;
        switch (top.kind) {
        case Kind::Root:
            if (!structured || !object) throw Failure{"(document): expected an object"};
            Enter(Kind::Document);
            return Action::Enter;
        case Kind::Document:
            if (member == "models") {
                ExpectArray(structured, object);
                // Models directly in the document have no parent.
                Enter(Kind::Models, kNoParent);
                return Action::Enter;
            }
            if (member == "devices") {
                ExpectArray(structured, object);
                Enter(Kind::Devices);
                return Action::Enter;
            }
            if (member == "takes") {
                // mVersion stays 0 until a version was accepted. The curves inside the takes
                // cannot be read without it.
                if (mVersion == 0) Fail(true, "the format and version must come before the takes");
                ExpectArray(structured, object);
                Enter(Kind::Takes);
                return Action::Enter;
            }
            return Known(top, {"format", "version", "currentTake"});
        case Kind::Models: {
            ExpectObject(structured, object);
            SceneModel model;
            model.parent = top.item;
            // A model is added before its children are read, so its index is known to them and a
            // parent always stands before its children in the list.
            mDocument.models.push_back(std::move(model));
            Enter(Kind::Model, mDocument.models.size() - 1);
            return Action::Enter;
        }
        case Kind::Model:
            if (member == "children") {
                ExpectArray(structured, object);
                // The frame of the children carries this model's index, which becomes their
                // parent.
                Enter(Kind::Models, top.item);
                return Action::Enter;
            }
            return Known(top, Required(Kind::Model, mVersion));
        case Kind::Devices: return Action::Capture;
        case Kind::Takes:
            ExpectObject(structured, object);
            mDocument.takes.emplace_back();
            Enter(Kind::Take, mDocument.takes.size() - 1);
            return Action::Enter;
        case Kind::Take:
            if (member == "layers") {
                ExpectArray(structured, object);
                Enter(Kind::Layers);
                return Action::Enter;
            }
            return Known(top, Required(Kind::Take, mVersion));
        case Kind::Layers:
            ExpectObject(structured, object);
            Take().layers.emplace_back();
            Enter(Kind::Layer, Take().layers.size() - 1);
            return Action::Enter;
        case Kind::Layer:
            if (member == "curves") {
                ExpectArray(structured, object);
                Enter(Kind::Curves);
                return Action::Enter;
            }
            return Known(top, {"name"});
        case Kind::Curves:
            ExpectObject(structured, object);
            // What was gathered for the previous curve must not leak into this one.
            mDeclaredKeys = 0;
            mRuns.clear();
            mComponentCurve = {};
            // Version 1 curves wait in mComponentCurves until the layer closes; only then is it
            // known which components share a node.
            if (mVersion != 1) Layer().curves.emplace_back();
            Enter(Kind::Curve);
            return Action::Enter;
        case Kind::Curve:
            if (member == "keys") {
                ExpectArray(structured, object);
                Enter(mVersion == 1 ? Kind::Keys1 : Kind::Blocks);
                return Action::Enter;
            }
            if (mVersion != 1 && member == "modes") {
                ExpectArray(structured, object);
                Enter(Kind::Modes);
                return Action::Enter;
            }
            return Known(top, Required(Kind::Curve, mVersion));
        case Kind::Keys1:
        case Kind::Modes: return Action::Capture;
        // Reached by anything but a text, since String hands texts to Block directly.
        case Kind::Blocks: Fail(true, "expected a text of base64 keys");
        }
        return Action::Skip;
    }

    // A member this reader knows is captured; one it does not know is passed over.
    static Action Known(const Frame& top, const std::vector<const char*>& names)
    {
        for (const char* name : names)
            if (top.member == name) return Action::Capture;
        return Action::Skip;
    }

    static void Note(Frame& frame, const std::vector<const char*>& names)
    {
        // A member given twice just sets its bit again.
        for (std::size_t i = 0; i < names.size(); ++i)
            if (frame.member == names[i]) frame.seen |= 1u << i;
    }

    // Up counts from the top of the stack, so it is turned into an index from the bottom; the
    // frame's item then picks the take.
    SceneTake& Take() { return mDocument.takes[mFrames[mFrames.size() - 1 - Up(Kind::Take)].item]; }
    SceneLayer& Layer() { return Take().layers[mFrames[mFrames.size() - 1 - Up(Kind::Layer)].item]; }
    // The curve being read is the last one added. For version 1 none is added while curves are
    // read, so this serves the later format only.
    SceneCurve& Curve() { return Layer().curves.back(); }

    // How many frames below the top the innermost frame of the kind is.
    std::size_t Up(Kind kind) const
    {
        for (std::size_t up = 0; up < mFrames.size(); ++up)
            if (mFrames[mFrames.size() - 1 - up].kind == kind) return up;
        assert(false);
        return 0;
    }

    // A captured value, for the innermost open array or object.
    void Captured()
    {
        const Json& value = mCapture.Value();
        Frame& top = mFrames.back();
        const std::string& member = top.member;
        switch (top.kind) {
        case Kind::Document:
            Note(top, Required(Kind::Document, mVersion));
            if (member == "format") {
                if (!value.is_string() || value.get_ref<const std::string&>() != kSceneFormatName)
                    Fail(true, std::string("this is not an orhost scene (expected \"") + kSceneFormatName + "\")");
            } else if (member == "version") {
                const std::int64_t version = JsonInt64(value);
                // Just these two versions are accepted, and a refused one leaves mVersion
                // unchanged.
                if (version != 1 && version != kSceneFileVersion)
                    Fail(true, "version " + std::to_string(version) +
                                   " is not supported (this host reads versions 1 to " +
                                   std::to_string(kSceneFileVersion) + ")");
                mVersion = static_cast<int>(version);
            } else {
                mDocument.currentTake = JsonText(value);
            }
            return;
        case Kind::Model: {
            Note(top, Required(Kind::Model, mVersion));
            // Found by index and not as the last model, because "children" may come before other
            // members and has then added models after this one.
            SceneModel& model = mDocument.models[top.item];
            if (member == "name") model.name = JsonText(value);
            else if (member == "class") model.className = JsonText(value);
            else if (member == "show") model.show = JsonBool(value);
            else if (member == "color") model.color = JsonTriple(value);
            else if (member == "shading") model.shading = JsonInt(value, 0, 4);
            else if (member == "translation") model.translation = JsonTriple(value);
            else model.rotation = JsonTriple(value);
            return;
        }
        case Kind::Devices: mDocument.devices.push_back(JsonDevice(value)); return;
        case Kind::Take: {
            Note(top, Required(Kind::Take, mVersion));
            SceneTake& take = Take();
            if (member == "name") take.name = JsonText(value);
            else if (member == "start") take.startTicks = JsonInt64(value);
            else if (member == "stop") take.stopTicks = JsonInt64(value);
            else take.currentLayer = JsonInt(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
            return;
        }
        case Kind::Layer:
            Note(top, Required(Kind::Layer, mVersion));
            Layer().name = JsonText(value);
            return;
        case Kind::Curve:
            Note(top, Required(Kind::Curve, mVersion));
            if (mVersion == 1) {
                if (member == "owner") mComponentCurve.owner = JsonText(value);
                else if (member == "node") mComponentCurve.node = JsonText(value);
                else mComponentCurve.component = JsonInt(value, 0, 2);
            } else {
                if (member == "owner") Curve().owner = JsonText(value);
                else if (member == "node") Curve().node = JsonText(value);
                else {
                    // Kept for FinishCurve, which compares it with the keys that really came.
                    mDeclaredKeys = static_cast<std::size_t>(JsonInt(value, 0, kMaxCurveKeys));
                    // A count can claim no more keys than the rest of the text can hold.
                    const std::uintmax_t fit = mTotalBytes / (kKeyRecordBytes * 4 / 3) + 1;
                    // The reserve is bounded by the text's size: with records of 32 bytes a key
                    // takes at least 42 characters, so a count of 500 in a text of 4200 bytes
                    // reserves room for 101.
                    Curve().keys.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(mDeclaredKeys, fit)));
                }
            }
            return;
        case Kind::Keys1: mComponentCurve.keys.push_back(JsonComponentKey(value)); return;
        case Kind::Modes: mRuns.push_back(JsonKeyModeRun(value)); return;
        default: assert(false);
        }
    }

    void Block(std::string_view base64)
    {
        Frame& top = mFrames.back();
        // Dispatch is bypassed for blocks, so the count that paths in messages rely on is raised
        // here.
        ++top.count;
        std::vector<SceneKey>& keys = Curve().keys;
        if (std::string wrong = DecodeKeyBlock(base64, keys); !wrong.empty()) Fail(true, wrong);
        // Tested after each block, so a curve with too many keys is stopped without reading the
        // rest of its blocks.
        if (keys.size() > kMaxCurveKeys)
            Fail(false, "more than the " + std::to_string(kMaxCurveKeys) + " keys a curve may hold");
    }

    // The end of an open array or object: what it must hold is checked.
    void Finish(Frame& frame)
    {
        // Members are checked in list order and the first missing one is reported. "keys" and
        // "modes" are not in the lists; FinishCurve notices their absence when the count is not 0.
        const std::vector<const char*>& required = Required(frame.kind, mVersion);
        for (std::size_t i = 0; i < required.size(); ++i)
            if (!(frame.seen & (1u << i))) Fail(false, std::string("missing member \"") + required[i] + "\"");
        if (frame.kind == Kind::Curve) mVersion == 1 ? FinishComponentCurve() : FinishCurve();
        // The layer's curves have all been read by now, so the components of each node can be
        // joined.
        if (frame.kind == Kind::Layer && mVersion == 1) MergeComponents(Layer());
    }

    void FinishCurve()
    {
        std::vector<SceneKey>& keys = Curve().keys;
        if (keys.size() != mDeclaredKeys)
            Fail(false, "\"count\" says " + std::to_string(mDeclaredKeys) + " keys, \"keys\" holds " +
                            std::to_string(keys.size()));
        std::size_t at = 0;
        for (const KeyModeRun& run : mRuns) {
            // Comparing with what is left avoids a sum that could overflow. With 10 keys, runs of
            // 4 and 6 fit exactly; a second run of 7 is refused because 6 keys remain.
            if (run.count > keys.size() - at)
                Fail(false, "\"modes\" cover more than the curve's " + std::to_string(keys.size()) + " keys");
            for (std::size_t end = at + run.count; at < end; ++at) {
                keys[at].interpolation = run.interpolation;
                keys[at].tangentMode = run.tangentMode;
            }
        }
        if (at != keys.size())
            Fail(false,
                 "\"modes\" cover " + std::to_string(at) + " of the curve's " + std::to_string(keys.size()) + " keys");
        // Times must rise strictly, so two keys at one time are refused. A curve of one key or
        // none passes.
        for (std::size_t i = 1; i < keys.size(); ++i)
            if (keys[i].timeTicks <= keys[i - 1].timeTicks)
                Fail(false, "key " + std::to_string(i) + " at " + std::to_string(keys[i].timeTicks) +
                                " ticks is not after the key before it");
    }

    void FinishComponentCurve() { mComponentCurves.push_back(std::move(mComponentCurve)); }

    // Version 1 kept one curve per component; the node's keys are the union of its
    // components' times, a component without a key at a time giving 0 there.
    void MergeComponents(SceneLayer& layer)
    {
        // Maps owner and node to one index used for both layer.curves and keyed. That works
        // because a version 1 layer has no curves before this point.
        std::map<std::pair<std::string, std::string>, std::size_t> nodes;
        std::vector<std::map<std::int64_t, SceneKey>> keyed;
        for (const ComponentCurve& curve : mComponentCurves) {
            auto [found, made] = nodes.try_emplace({curve.owner, curve.node}, layer.curves.size());
            if (made) {
                layer.curves.push_back({curve.owner, curve.node, {}});
                keyed.emplace_back();
            }
            auto& byTime = keyed[found->second];
            for (const ComponentKey& key : curve.keys) {
                auto [entry, first] = byTime.try_emplace(key.timeTicks);
                // The first component with a key at this time sets the modes; later ones add only
                // their value. If component 0 is 5 at tick 0 and component 1 is 7 at tick 0 and 8
                // at tick 10, the keys are {5, 7, 0} and {0, 8, 0}.
                if (first) entry->second = {key.timeTicks, {0, 0, 0}, key.interpolation, key.tangentMode};
                entry->second.values[curve.component] = key.value;
            }
        }
        // The map is ordered by ticks, so the keys come out in rising time whatever their order in
        // the file.
        for (std::size_t c = 0; c < keyed.size(); ++c)
            for (auto& [ticks, key] : keyed[c]) layer.curves[c].keys.push_back(key);
        // Otherwise the next layer would receive these curves again.
        mComponentCurves.clear();
    }

    ChunkedInput& mInput;
    const std::uintmax_t mTotalBytes;
    SceneDocument mDocument;
    std::vector<Frame> mFrames;
    std::size_t mDepth = 0;
    bool mCapturing = false;
    ValueCapture mCapture;
    std::size_t mSkipping = 0;  // depth inside a member this reader passes over
    int mVersion = 0;
    std::size_t mDeclaredKeys = 0;
    std::vector<KeyModeRun> mRuns;
    ComponentCurve mComponentCurve;
    std::vector<ComponentCurve> mComponentCurves;
    std::string mError;
};

}  // namespace

// totalBytes only bounds the memory reserved for keys; the end of the text is told by the source's
// empty chunk.
Expected<SceneDocument> ReadSceneJson(const SceneTextSource& source, std::uintmax_t totalBytes)
{
    ChunkedInput input(source);
    SceneHandler handler(input, totalBytes);
    rapidjson::Reader reader;
    // Iterative parsing keeps deep nesting off the call stack, and numbers passed as text arrive
    // at RawNumber.
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    const rapidjson::ParseResult parsed = reader.Parse<kFlags>(input, handler);
    if (parsed) return std::move(handler.Document());
    // Comes first because RapidJSON itself would only say that the handler stopped the parse.
    if (!handler.Error().empty()) return Result::Failure(handler.Error());
    // RapidJSON sees an exhausted budget as the end of the text, so its own message would mislead.
    if (input.Overlong())
        return Result::Failure("byte " + std::to_string(input.Tell()) + ": a value longer than " +
                               std::to_string(kMaxValueBytes) + " bytes");
    // A system that stopped before a file reached the disk can leave parts of it zeroed.
    if (input.AtZeroByte())
        return Result::Failure("byte " + std::to_string(input.Tell()) +
                               ": a zero byte, which no scene holds: the file is damaged from there on");
    return Result::Failure("byte " + std::to_string(parsed.Offset()) + ": " +
                           rapidjson::GetParseError_En(parsed.Code()));
}

}  // namespace orhost::files

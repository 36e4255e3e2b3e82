#include "orhost/scene_file.h"

#include "files/atomic_file.h"
#include "files/scene_json_reader.h"
#include "files/scene_json_writer.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace orhost {
namespace {

using Json = nlohmann::ordered_json;

// Where the text nests deeper than the limit, if it does: checked before parsing so that
// neither the parser nor the readers above ever see unbounded depth.
std::string FindTooDeepNesting(std::string_view text)
{
    std::size_t depth = 0;
    std::size_t line = 1;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') ++line;
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNestingDepth)
                return "byte " + std::to_string(i) + ", line " + std::to_string(line) + ": nested deeper than " +
                       std::to_string(kMaxNestingDepth) + " levels";
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return {};
}

// nlohmann's messages begin with "[json.exception.parse_error.101] "; the rest says where.
std::string WithoutExceptionTag(const std::string& message)
{
    const auto end = message.find("] ");
    return message.starts_with("[json.exception.") && end != std::string::npos ? message.substr(end + 2) : message;
}

}  // namespace

std::string SceneToText(const SceneDocument& document)
{
    const Json json = files::WriteSceneJson(document);
    try {
        // Compact: a take keys every node about eighty times a second, and indenting every
        // key doubled the size of a recorded scene.
        return json.dump();
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error("the scene holds a text that is not valid UTF-8, which a scene file cannot carry (" +
                                 WithoutExceptionTag(e.what()) + ")");
    }
}

SceneLoadResult SceneFromText(std::string_view text)
{
    if (std::string where = FindTooDeepNesting(text); !where.empty()) return {std::nullopt, where};
    Json json;
    try {
        json = Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& e) {
        return {std::nullopt, "byte " + std::to_string(e.byte) + ": " + WithoutExceptionTag(e.what())};
    } catch (const nlohmann::json::exception& e) {
        return {std::nullopt, WithoutExceptionTag(e.what())};
    }
    try {
        return {files::ReadSceneJson(json), {}};
    } catch (const files::SceneShapeError& e) {
        return {std::nullopt, e.what()};
    }
}

bool SaveSceneFile(const std::filesystem::path& path, const SceneDocument& document, std::string* error)
{
    std::string message;
    std::string text;
    try {
        text = SceneToText(document);
    } catch (const std::runtime_error& e) {
        message = "cannot save the scene to '" + path.string() + "': " + e.what();
    }
    if (message.empty() && text.size() > kMaxFileBytes)
        message = "cannot save the scene to '" + path.string() + "': it would be " + std::to_string(text.size()) +
                  " bytes, more than the " + std::to_string(kMaxFileBytes) + " a scene file may hold";
    if (message.empty() && files::WriteFileAtomically(path, text, message)) return true;
    if (error) *error = message;
    return false;
}

SceneLoadResult LoadSceneFile(const std::filesystem::path& path)
{
    std::string error;
    const std::optional<std::string> text = files::ReadWholeFile(path, kMaxFileBytes, error);
    if (!text) return {std::nullopt, error};
    SceneLoadResult result = SceneFromText(*text);
    if (!result) result.error = "'" + path.string() + "' is not a scene that can be opened: " + result.error;
    return result;
}

}  // namespace orhost

// Fuzz target: a settings file's text, as a user may have edited it. Whatever the bytes, the
// reader either refuses them with a message or gives a document in which every skipped line
// is explained, a setting can be written, and the written text reads back the same.
#include "files/ini_document.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using orhost::files::IniDocument;

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "settings_file fuzz: %s\n", what);
        std::abort();
    }
}

// Section and key names taken from the input itself, so the search reaches entries it wrote.
std::string_view Piece(std::string_view text, std::size_t from, std::size_t length)
{
    if (from >= text.size()) return {};
    return text.substr(from, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::optional<IniDocument> document = IniDocument::Parse(text, error);
    if (!document) {
        Check(!error.empty(), "a refusal without a message");
        return 0;
    }
    for (const std::string& problem : document->Problems())
        Check(problem.starts_with("line "), "a skipped line without its number");

    // The text as written reads back to the same text and the same problems.
    const std::string written = document->Text();
    std::optional<IniDocument> again = IniDocument::Parse(written, error);
    Check(again.has_value(), "a written file is refused");
    Check(again->Text() == written, "read, write, read changed the file");
    Check(again->Problems().size() == document->Problems().size(), "writing changed the skipped lines");

    // A setting written into the user's file is read back, and the other lines stay.
    for (const auto& [section, key] : {std::pair<std::string_view, std::string_view>{"Lumbrel", "HostPort"},
                                       {Piece(text, 0, 8), Piece(text, 8, 8)}}) {
        const std::string value(Piece(text, 16, 16));
        if (!IniDocument::CheckStorable(section, key, value, nullptr).empty()) continue;
        IniDocument changed = *document;
        changed.Set(section, key, value, "fuzz");
        const std::string changedText = changed.Text();
        std::optional<IniDocument> reread = IniDocument::Parse(changedText, error);
        Check(reread.has_value(), "a file with a new setting is refused");
        const std::optional<std::string> stored = reread->Get(section, key);
        Check(stored.has_value(), "a written setting is not found");
        // Values are stored trimmed, as a value alone in a file reads.
        std::optional<IniDocument> alone = IniDocument::Parse("[s]\nk=" + value + "\n", error);
        Check(alone.has_value(), "a single setting is refused");
        const std::string expected = alone->Get("s", "k").value_or("<missing>");
        Check(*stored == expected, "a written setting reads back changed");
        Check(reread->Problems().size() == document->Problems().size(), "a write changed the skipped lines");
    }
    return 0;
}

// The text of a settings file as lines: "[Section]", "Key=Value", comments (';' or '#')
// and blank lines. Set changes only the line it must (or adds one), so comments, order and
// hand-made layout survive a rewrite.
//
//   std::string error;
//   auto doc = IniDocument::Parse(text, error);     // nullopt: not a text file at all
//   for (const std::string& problem : doc->Problems()) warn(problem);   // "line 3: ..."
//   doc->Set("Lumbrel", "HostPort", "801", nullptr);
//   std::string newText = doc->Text();
//
// Files are edited by hand: a UTF-8 byte-order mark at the start (as Windows editors save
// it) is accepted and written back, and a line that is neither a section header, an entry,
// a comment nor blank is skipped: it is listed in Problems() and kept as it was when the
// text is written again. The entries after a broken section header belong to no section
// until the next good header, so they are neither read nor overwritten.
//
// Sections and keys match exactly (case matters) after blanks around them are trimmed;
// values are trimmed too. Keys before the first section belong to the section "". The
// first of two equal keys in a section is the one read and written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orhost::files {

class IniDocument {
public:
    // Nullopt only for text that cannot be a settings file (NUL bytes); lines that cannot be
    // read are Problems() of the document instead.
    static std::optional<IniDocument> Parse(std::string_view text, std::string& error);

    // One text per skipped line, in file order: "line N: what is wrong, found '...'".
    const std::vector<std::string>& Problems() const { return mProblems; }

    // Why section, key and value cannot be stored as one line each; empty when they can.
    static std::string CheckStorable(std::string_view section, std::string_view key, std::string_view value,
                                     const char* comment);

    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // Call CheckStorable first.
    void Set(std::string_view section, std::string_view key, std::string_view value, const char* comment);
    std::string Text() const;

private:
    struct Line {
        enum class Kind { Other, Section, Entry };
        Kind kind = Kind::Other;
        std::string text;     // the line as written (Other), or the section name / key
        std::string value;    // Entry only
        std::string section;  // the section an Entry belongs to
    };

    std::vector<Line> mLines;
    std::vector<std::string> mProblems;
    bool mByteOrderMark = false;
};

}  // namespace orhost::files

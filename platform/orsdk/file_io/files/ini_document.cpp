/*
 * Holds a settings file as a list of lines and changes it in place. Parse cuts the text into
 * section headers, entries and other lines, and stores with each entry the name of the section it
 * fell under, so Get and the lookup in Set compare entries alone without tracking headers. Set
 * replaces a value or inserts lines, and Text joins the list back into a file. Set does not check
 * its arguments, so CheckStorable has to accept them first.
 */
#include "files/ini_document.h"

namespace orhost::files {
namespace {

// A carriage return counts as a blank: a line a Windows editor ended with "\r \r\n" must
// read the same after it is written back with "\n" alone.
constexpr std::string_view kBlanks = " \t\r";

// Returns a view into the caller's text, so the result is valid only as long as that text. For "
// a b " first is 2 and last is 4, which gives the 3 characters "a b".
std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The section of the entries after a broken header: no section name can hold a line break
// (CheckStorable), so none of them is ever read or written.
const std::string kNoSection = "\n";

// NUL is looked for separately because the "\r\n" literal is read as a C string and could not
// carry it. It counts as a break here since Parse refuses a whole text that holds one.
bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos || text.find('\0') != std::string_view::npos;
}

}  // namespace

std::optional<IniDocument> IniDocument::Parse(std::string_view text, std::string& error)
{
    if (text.find('\0') != std::string_view::npos) {
        error = "it holds NUL bytes, so it is not a text file";
        return std::nullopt;
    }
    IniDocument document;
    // The mark counts after leading blanks too, so that no key read here can begin with it
    // and turn into the mark when the file is written back.
    std::string withoutMark;
    // From here text may view withoutMark, which is why that string is declared outside the block:
    // it must outlive the loop below. Blanks before the mark are kept.
    if (const auto start = text.find_first_not_of(kBlanks);
        start != std::string_view::npos && text.substr(start).starts_with(kByteOrderMark)) {
        document.mByteOrderMark = true;
        withoutMark = std::string(text.substr(0, start)) + std::string(text.substr(start + kByteOrderMark.size()));
        text = withoutMark;
    }
    std::string section;
    std::size_t lineNumber = 0;
    // The line keeps its default kind, Other, so Get and Set pass over it and Text writes it out
    // unchanged.
    const auto skip = [&](Line& parsed, std::string_view raw, const std::string& why) {
        document.mProblems.push_back("line " + std::to_string(lineNumber) + ": " + why);
        parsed.text = raw;  // written back as the user left it
    };
    while (!text.empty()) {
        ++lineNumber;
        const auto end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // A last line without "\n" is still read, while a final "\n" adds no empty line: "A=1\n"
        // gives one line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string_view line = Trim(raw);

        Line parsed;
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            parsed.text = raw;
        } else if (line.front() == '[') {
            if (line.back() != ']') {
                skip(parsed, raw, "a section header must end with ']', found '" + std::string(line) + "'");
                // Without this the entries that follow would be filed under the section before the
                // broken header.
                section = kNoSection;
            } else {
                parsed.kind = Line::Kind::Section;
                // The size is at least 2 here: a lone "[" ends in '[' and was turned away above,
                // so the subtraction cannot wrap.
                parsed.text = Trim(line.substr(1, line.size() - 2));
                section = parsed.text;
            }
        } else if (const auto equals = line.find('=');
                   equals == std::string_view::npos || Trim(line.substr(0, equals)).empty()) {
            skip(parsed, raw, "expected '[Section]' or 'Key=Value', found '" + std::string(line) + "'");
        } else {
            parsed.kind = Line::Kind::Entry;
            // The first '=' splits the line, so "Path=a=b" gives the key "Path" and the value
            // "a=b". That is why CheckStorable bars '=' from keys but not from values.
            parsed.text = Trim(line.substr(0, equals));
            parsed.value = Trim(line.substr(equals + 1));
            parsed.section = section;
        }
        document.mLines.push_back(std::move(parsed));
    }
    return document;
}

// Line breaks are looked for in the untrimmed arguments, since Trim would hide a '\r' at either
// end. An empty section passes: it stands for the keys above the first header.
std::string IniDocument::CheckStorable(std::string_view section, std::string_view key, std::string_view value,
                                       const char* comment)
{
    if (HasLineBreak(section) || section.find(']') != std::string_view::npos)
        return "the section name must not hold a line break or ']'";
    const std::string_view trimmedKey = Trim(key);
    if (trimmedKey.empty()) return "the key is empty";
    if (HasLineBreak(key) || key.find('=') != std::string_view::npos)
        return "the key must not hold a line break or '='";
    // Parse would take such a line for a header or a comment, and the key would not be found
    // again. The empty check above makes front() valid.
    if (trimmedKey.front() == '[' || trimmedKey.front() == ';' || trimmedKey.front() == '#')
        return "the key must not begin with '[', ';' or '#'";
    if (HasLineBreak(value)) return "the value must not hold a line break";
    if (comment && HasLineBreak(comment)) return "the comment must not hold a line break";
    return {};
}

// An entry with nothing after '=' returns an empty string; nullopt means that no entry matches.
std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const
{
    section = Trim(section);
    key = Trim(key);
    for (const Line& line : mLines)
        if (line.kind == Line::Kind::Entry && line.section == section && line.text == key) return line.value;
    return std::nullopt;
}

// A null or empty comment leaves the comments already there alone.
void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value, const char* comment)
{
    section = Trim(section);
    key = Trim(key);
    Line entry{Line::Kind::Entry, std::string(key), std::string(Trim(value)), std::string(section)};
    const bool hasComment = comment && *comment;
    Line commentLine{Line::Kind::Other, hasComment ? "; " + std::string(Trim(comment)) : std::string(), {}, {}};

    for (std::size_t i = 0; i < mLines.size(); ++i) {
        Line& line = mLines[i];
        if (line.kind != Line::Kind::Entry || line.section != section || line.text != key) continue;
        line.value = entry.value;
        if (hasComment) {
            // Only a ';' line directly above is taken for the entry's comment and replaced. A '#'
            // line there stays, and the new comment goes between it and the entry.
            const bool commentAbove = i > 0 && mLines[i - 1].kind == Line::Kind::Other &&
                                      Trim(mLines[i - 1].text).starts_with(';');
            if (commentAbove) mLines[i - 1] = commentLine;
            else mLines.insert(mLines.begin() + static_cast<std::ptrdiff_t>(i), commentLine);
        }
        return;
    }

    // A new key goes after the last entry of its section, or right after its header.
    std::size_t insertAt = mLines.size();
    // The section "" needs no header, so it counts as found from the start; if it has no entries
    // yet, the new one becomes the first line.
    bool found = section.empty();
    std::size_t afterSection = 0;
    for (std::size_t i = 0; i < mLines.size(); ++i) {
        const Line& line = mLines[i];
        if (line.kind == Line::Kind::Section) {
            // Stops at the next section's header. Adding to A in "[A]", "x=1", "", "[B]" leaves
            // afterSection at 2, so the new key follows x=1 and the blank line still separates the
            // sections.
            if (found && (section.empty() ? true : line.text != section)) break;
            if (line.text == section) {
                found = true;
                afterSection = i + 1;
            }
        } else if (found && line.kind == Line::Kind::Entry && line.section == section) {
            afterSection = i + 1;
        }
    }
    if (found) {
        insertAt = afterSection;
    } else {
        // Puts a blank line before the new header unless the file is empty or already ends with
        // one.
        if (!mLines.empty() && !Trim(mLines.back().text).empty()) mLines.push_back(Line{});
        mLines.push_back(Line{Line::Kind::Section, std::string(section), {}, {}});
        insertAt = mLines.size();
    }
    auto position = mLines.begin() + static_cast<std::ptrdiff_t>(insertAt);
    // The insertion invalidates the old iterator. The returned one points at the new entry, so
    // inserting the comment there places it above.
    position = mLines.insert(position, std::move(entry));
    if (hasComment) mLines.insert(position, std::move(commentLine));
}

std::string IniDocument::Text() const
{
    std::string text(mByteOrderMark ? kByteOrderMark : std::string_view());
    for (const Line& line : mLines) {
        switch (line.kind) {
        case Line::Kind::Other: text += line.text; break;
        case Line::Kind::Section: text += "[" + line.text + "]"; break;
        case Line::Kind::Entry: text += line.text + "=" + line.value; break;
        }
        // Every line gets "\n", the last one included, even if the text that was read ended
        // without it.
        text += '\n';
    }
    return text;
}

}  // namespace orhost::files

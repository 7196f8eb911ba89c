/*
 * Turns saved output levels into a checksummed text block and back, all in memory. The writer
 * skips an output it cannot express, while the reader gives up the whole block at the first line
 * it cannot accept. Both sides build the closing line with the same helper, so they agree on it
 * byte for byte. The limit on how high a level may be is a separate check, made on levels already
 * parsed.
 */
#include "keeper/levels_note.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace {

constexpr std::string_view Header = "ondrix-levels 2";
constexpr std::string_view EndWord = "end ";
constexpr std::string_view OutputWord = "output ";
constexpr std::size_t ChecksumDigits = 8;

std::uint32_t Checksum(std::string_view text)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        // The cast keeps bytes above 127, as in UTF-8 names, from being sign-extended, so the sum
        // is the same whether char is signed or not.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::string EndLine(std::string_view before)
{
    char digits[ChecksumDigits + 1];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(Checksum(before)));
    return std::string(EndWord) + digits + "\n";
}

// Reads one decimal number and the single space after it.
template <typename T>
bool ReadNumber(std::string_view& line, T& value)
{
    // from_chars skips no blanks and reports overflow as an error. The space after the number is
    // required: "2 30000 x" gives 2 and leaves "30000 x", while a line ending in its number is
    // refused.
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (error != std::errc() || end == line.data() || end == line.data() + line.size() || *end != ' ')
        return false;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
    return true;
}

std::optional<SavedOutput> ParseOutput(std::string_view line)
{
    if (line.substr(0, OutputWord.size()) != OutputWord)
        return std::nullopt;
    line.remove_prefix(OutputWord.size());
    std::size_t channels = 0;
    if (!ReadNumber(line, channels) || channels == 0 || channels > MaxNoteChannels)
        return std::nullopt;
    SavedOutput output;
    for (std::size_t k = 0; k < channels; ++k) {
        std::int32_t level = -1;
        if (!ReadNumber(line, level) || level < 0)
            return std::nullopt;
        output.levels.push_back(level);
    }
    if (line.empty())
        return std::nullopt;
    // What is left after the last level is the name, so it may hold spaces itself.
    output.output = std::string(line);
    return output;
}

} // namespace

std::string FormatLevels(const std::vector<SavedOutput>& outputs)
{
    std::string text(Header);
    text += '\n';
    for (const SavedOutput& output : outputs) {
        // A name the format cannot carry, or levels it would not read back,
        // are left out rather than written wrong.
        if (output.output.empty() || output.output.find('\n') != std::string::npos || output.levels.empty() ||
            output.levels.size() > MaxNoteChannels)
            continue;
        bool valid = true;
        for (std::int32_t level : output.levels)
            valid = valid && level >= 0;
        if (!valid)
            continue;
        text += OutputWord;
        text += std::to_string(output.levels.size());
        for (std::int32_t level : output.levels)
            text += ' ' + std::to_string(level);
        text += ' ' + output.output + '\n';
    }
    // The sum is taken before the line is appended. With no outputs the block is header and end
    // line, which reads back as an empty list, not nullopt.
    text += EndLine(text);
    return text;
}

std::optional<std::vector<SavedOutput>> ParseLevels(std::string_view text)
{
    const std::string_view whole = text;
    std::vector<SavedOutput> outputs;
    bool headerSeen = false;
    bool ended = false;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        if (newline == std::string_view::npos || ended)
            return std::nullopt; // a last line without its end, or anything after "end"
        const std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline + 1);
        if (!headerSeen) {
            if (line != Header)
                return std::nullopt;
            headerSeen = true;
        } else if (line.substr(0, EndWord.size()) == EndWord) {
            // Offset where the end line starts: in a block without outputs, 29 bytes in all less 0
            // unread, 12 of line and 1 newline give 16, the header's length.
            const std::size_t before = whole.size() - text.size() - line.size() - 1;
            // Compared as text, so upper-case digits or a trailing CR fail too.
            if (EndLine(whole.substr(0, before)) != whole.substr(before, line.size() + 1))
                return std::nullopt;
            ended = true;
        } else if (auto output = ParseOutput(line)) {
            outputs.push_back(std::move(*output));
        } else {
            return std::nullopt;
        }
    }
    if (!ended)
        return std::nullopt;
    return outputs;
}

// Names only the first level too high: 99957 passes, 99958 does not.
std::string NoteLevelsFault(const std::vector<SavedOutput>& outputs)
{
    for (const SavedOutput& output : outputs)
        for (const std::int32_t level : output.levels)
            if (level > MaxNoteLevel)
                return "a level of " + std::to_string(level) + " on " + output.output + " is above the highest a user sets (" +
                       std::to_string(MaxNoteLevel) + ")";
    return {};
}

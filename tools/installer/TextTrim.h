#pragma once
// dpkg's lines carry spaces, tabs and line ends around what they say.

#include <string>
#include <string_view>

inline std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The text with every line break (also U+0085, U+2028 and U+2029, which the setup program's log
// reader breaks lines at) made a space: text handed on from dpkg must never start a log line of
// its own.
inline std::string oneLine(std::string_view text)
{
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
        if (byte >= '\n' && byte <= '\r') {
            line += ' ';
        } else if (byte == 0xC2 && next(1) == 0x85) {
            line += ' ';
            i += 1;
        } else if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            line += ' ';
            i += 2;
        } else {
            line += text[i];
        }
    }
    return line;
}

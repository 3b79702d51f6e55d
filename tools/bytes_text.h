// Showing arbitrary bytes to a person: as text when they are printable
// UTF-8, as hex otherwise, and quoted for a terminal line or a JSON string.
// Every function reads exactly the bytes it is given and nothing more.
#ifndef STA_TOOLS_BYTES_TEXT_H
#define STA_TOOLS_BYTES_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tools {

// True when the bytes are well-formed UTF-8 (no overlong form, no
// surrogate, nothing above U+10FFFF) holding no control character (C0, DEL
// or C1, line ends and tabs included). The empty range is printable.
bool IsPrintableUtf8(const uint8_t* p, size_t n);

// Lower-case hex, two digits a byte, separated by sep when it is not 0.
std::string Hex(const uint8_t* p, size_t n, char sep = 0);

// The bytes in double quotes, with " and \ escaped by a backslash. Meant for
// printable text; any other byte below 0x20 or DEL is shown as \xNN.
std::string Quoted(const std::string& text);

// The text as a JSON string literal, quotes included. Control characters
// become \uXXXX (or their short escapes); other bytes pass unchanged, so
// the result is valid JSON when the text is valid UTF-8.
std::string JsonString(const std::string& text);

// The text with each byte that is no part of a well-formed UTF-8 sequence
// replaced by U+FFFD, so that it is valid UTF-8 (for JSON).
std::string ToValidUtf8(const std::string& text);

}  // namespace tools

#endif  // STA_TOOLS_BYTES_TEXT_H

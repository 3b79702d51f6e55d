#include "bytes_text.h"

namespace tools {

namespace {

bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Decodes one UTF-8 sequence at p (n > 0 bytes left). Returns its length and
// sets cp, or returns 0 for an ill-formed sequence.
size_t DecodeUtf8(const uint8_t* p, size_t n, uint32_t& cp) {
    uint8_t b = p[0];
    size_t len;
    uint32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;  // continuation byte, C0/C1 lead (always overlong) or F5..FF
    }
    if (n < len) return 0;
    for (size_t i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// The text in double quotes, " and \ after a backslash, each control byte
// (below 0x20, or DEL) as escape(byte) gives it, every other byte as it is.
template <typename EscapeControl>
std::string InQuotes(const std::string& text, EscapeControl escape) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += escape(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

bool IsPrintableUtf8(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        uint32_t cp;
        size_t len = DecodeUtf8(p + i, n - i, cp);
        if (len == 0 || IsControl(cp)) return false;
        i += len;
    }
    return true;
}

std::string Hex(const uint8_t* p, size_t n, char sep) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 3);
    for (size_t i = 0; i < n; i++) {
        if (sep && i > 0) out += sep;
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0x0F];
    }
    return out;
}

std::string Quoted(const std::string& text) {
    return InQuotes(text, [](unsigned char c) { return "\\x" + Hex(&c, 1); });
}

std::string JsonString(const std::string& text) {
    return InQuotes(text, [](unsigned char c) -> std::string {
        switch (c) {
            case '\n': return "\\n";
            case '\r': return "\\r";
            case '\t': return "\\t";
            default: return "\\u00" + Hex(&c, 1);
        }
    });
}

std::string ToValidUtf8(const std::string& text) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
    std::string out;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        size_t len = DecodeUtf8(p + i, text.size() - i, cp);
        if (len == 0) {
            out += "\xEF\xBF\xBD";   // U+FFFD REPLACEMENT CHARACTER
            i++;
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    return out;
}

}  // namespace tools

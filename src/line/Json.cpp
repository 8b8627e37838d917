/*
 * Appends JSON tokens to one string. m_needComma records whether a value has just closed, so the
 * next value or key gets a comma first. Containers open through Separate but close without it. Key
 * writes its name as an escaped string and then clears the flag, so the value after the colon gets
 * no comma.
 */
#include "line/Json.h"

#include <cstdio>

namespace line {

// Called before every opening token. It writes at most one comma and clears the flag, so EndObject
// or EndArray written right after a value never leaves a trailing comma.
void Json::Separate() {
    if (m_needComma) m_text += ',';
    m_needComma = false;
}

Json& Json::BeginObject() {
    Separate();
    m_text += '{';
    return *this;
}

Json& Json::EndObject() {
    m_text += '}';
    m_needComma = true;
    return *this;
}

Json& Json::BeginArray() {
    Separate();
    m_text += '[';
    return *this;
}

Json& Json::EndArray() {
    m_text += ']';
    m_needComma = true;
    return *this;
}

Json& Json::Key(std::string_view key) {
    String(key);
    m_text += ':';
    // String has just set the flag; clearing it keeps a comma from landing between the colon and
    // the value.
    m_needComma = false;
    return *this;
}

Json& Json::String(std::string_view value) {
    Separate();
    m_text += '"';
    for (size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        switch (c) {
            case '"': m_text += "\\\""; break;
            case '\\': m_text += "\\\\"; break;
            case '\n': m_text += "\\n"; break;
            case '\r': m_text += "\\r"; break;
            case '\t': m_text += "\\t"; break;
            case '<':
            case '>':
            case '&':
            case '\'': {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                m_text += escaped;
                break;
            }
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    m_text += escaped;
                } else if (c == 0xE2 && i + 2 < value.size() &&
                           static_cast<unsigned char>(value[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(value[i + 2]) & 0xFE) == 0xA8) {
                    // U+2028 and U+2029 end a line in older script parsers.
                    m_text += static_cast<unsigned char>(value[i + 2]) == 0xA8 ? "\\u2028"
                                                                               : "\\u2029";
                    // Skips the two continuation bytes already written out as the escape.
                    i += 2;
                } else {
                    // Every other byte passes through unchanged, including the bytes of multi-byte
                    // UTF-8.
                    m_text += static_cast<char>(c);
                }
        }
    }
    m_text += '"';
    m_needComma = true;
    return *this;
}

Json& Json::Number(int64_t value) {
    Separate();
    m_text += std::to_string(value);
    m_needComma = true;
    return *this;
}

Json& Json::Bool(bool value) {
    Separate();
    m_text += value ? "true" : "false";
    m_needComma = true;
    return *this;
}

Json& Json::Null() {
    Separate();
    m_text += "null";
    m_needComma = true;
    return *this;
}

}  // namespace line

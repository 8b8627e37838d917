#include "platform/profile/ProfileText.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/text/Text.h"

namespace profile {
namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

std::u16string_view Trim(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool IsValidUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t extra = 0;
        uint32_t low = 0;
        uint32_t code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, low = 0x80, code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, low = 0x800, code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, low = 0x10000, code = lead & 0x07u;
        } else {
            return false;
        }
        if (bytes.size() - i - 1 < extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
            code = (code << 6) | (byte(i + k) & 0x3Fu);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
        if (code < low || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += extra + 1;
    }
    return true;
}

// One iconv conversion, opened on first use and closed with the operation; iconv_t is not
// shared between threads.
class Converter {
public:
    Converter(const char* to, const char* from) : m_to(to), m_from(from) {}
    ~Converter() {
        if (m_handle != Closed()) iconv_close(m_handle);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // False when the conversion is not available in this C library.
    bool Ready() {
        if (m_handle == Closed() && !m_failed) {
            m_handle = iconv_open(m_to, m_from);
            m_failed = m_handle == Closed();
        }
        return !m_failed;
    }

    // Converts as much as it can; stops at a sequence it cannot convert and says so.
    // in and out advance past what was converted.
    bool Step(const char*& in, size_t& inLeft, char*& out, size_t& outLeft) {
        char* source = const_cast<char*>(in);
        const size_t done = iconv(m_handle, &source, &inLeft, &out, &outLeft);
        in = source;
        if (done == static_cast<size_t>(-1)) {
            iconv(m_handle, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
            return false;
        }
        return true;
    }

private:
    static iconv_t Closed() { return reinterpret_cast<iconv_t>(-1); }

    const char* m_to;
    const char* m_from;
    iconv_t m_handle = Closed();
    bool m_failed = false;
};

// Where the lines are and how they decode; per operation, as it holds the converters.
class Layout {
public:
    explicit Layout(std::string_view bytes) : m_bytes(bytes), m_encoding(DetectEncoding(bytes)) {
        switch (m_encoding) {
            case ProfileEncoding::Utf8Bom:
                m_bodyStart = 3;
                break;
            case ProfileEncoding::Utf16Le:
            case ProfileEncoding::Utf16Be:
                m_bodyStart = 2;
                m_unit = 2;
                break;
            default:
                break;
        }
        // An odd trailing byte of a UTF-16 file (what "echo >> config.ini" leaves) belongs to
        // no line; new text goes before it so everything stays aligned.
        m_bodyEnd = m_bodyStart + (bytes.size() - m_bodyStart) / m_unit * m_unit;
    }

    struct Line {
        size_t begin = 0;
        size_t contentEnd = 0;  // before its CR, LF or CRLF
        size_t end = 0;         // after it; equals contentEnd on an unterminated last line
    };

    size_t BodyEnd() const { return m_bodyEnd; }
    size_t Unit() const { return m_unit; }
    ProfileEncoding Encoding() const { return m_encoding; }

    // The line starting at pos (< BodyEnd()).
    Line LineAt(size_t pos) const {
        Line line;
        line.begin = pos;
        size_t cursor = pos;
        if (m_unit == 1) {
            const char* const data = m_bytes.data();
            while (cursor < m_bodyEnd && data[cursor] != '\n' && data[cursor] != '\r') ++cursor;
        } else {
            while (cursor < m_bodyEnd) {
                const char16_t unit = UnitAt(cursor);
                if (unit == u'\n' || unit == u'\r') break;
                cursor += m_unit;
            }
        }
        line.contentEnd = cursor;
        line.end = cursor;
        if (cursor < m_bodyEnd) {
            const bool crlf = UnitAt(cursor) == u'\r' && cursor + m_unit < m_bodyEnd &&
                              UnitAt(cursor + m_unit) == u'\n';
            line.end = cursor + (crlf ? 2 : 1) * m_unit;
        }
        return line;
    }

    // The line's first unit that is not a blank (0 for none). A lead byte is never a blank
    // or '[', so the bytes tell without decoding.
    char16_t FirstNonBlank(const Line& line) const {
        for (size_t pos = line.begin; pos < line.contentEnd; pos += m_unit) {
            const char16_t unit = UnitAt(pos);
            if (unit != u' ' && unit != u'\t') return unit;
        }
        return 0;
    }

    size_t FirstLine() const { return m_bodyStart; }

    std::u16string EndingOf(const Line& line) const {
        if (line.end - line.contentEnd == 2 * m_unit) return u"\r\n";
        return UnitAt(line.contentEnd) == u'\n' ? u"\n" : u"\r";
    }

    void Decode(const Line& line, std::u16string& text) {
        text.clear();
        const std::string_view raw = m_bytes.substr(line.begin, line.contentEnd - line.begin);
        if (m_unit == 2) {
            for (size_t i = 0; i + 1 < raw.size(); i += 2) text += UnitAt(line.begin + i);
            return;
        }
        bool ascii = true;
        for (const char c : raw) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (m_encoding != ProfileEncoding::Gb18030 && !ascii) {
            text = text::FromUtf8(raw);
            return;
        }
        if (ascii || !m_fromGb.Ready()) {
            for (const char c : raw) {
                const auto byte = static_cast<unsigned char>(c);
                text += byte < 0x80 ? static_cast<char16_t>(byte) : u'\uFFFD';
            }
            return;
        }
        DecodeGb18030(raw, text);
    }

    std::string Encode(std::u16string_view text) {
        std::string out;
        if (m_unit == 2) {
            const bool little = m_encoding == ProfileEncoding::Utf16Le;
            for (const char16_t c : text) {
                const char low = static_cast<char>(c & 0xFF);
                const char high = static_cast<char>(c >> 8);
                out += little ? low : high;
                out += little ? high : low;
            }
            return out;
        }
        if (m_encoding != ProfileEncoding::Gb18030) return text::ToUtf8(text);
        std::string wide;
        for (const char16_t c : text) {
            wide += static_cast<char>(c & 0xFF);
            wide += static_cast<char>(c >> 8);
        }
        const char* in = wide.data();
        size_t inLeft = wide.size();
        std::vector<char> buffer(text.size() * 4 + 4);
        char* outPtr = buffer.data();
        size_t outLeft = buffer.size();
        while (inLeft > 0) {
            if (m_toGb.Ready() && m_toGb.Step(in, inLeft, outPtr, outLeft)) break;
            // GB18030 covers Unicode, but the C library's converter leaves some private-use
            // characters out (and without a converter only ASCII goes): such a character
            // cannot be stored, and writing '?' in its place would change the value.
            const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(in[0]) |
                                                     static_cast<unsigned char>(in[1]) << 8);
            if (c >= 0x80) m_lost = true;
            *outPtr++ = c < 0x80 ? static_cast<char>(c) : '?';
            --outLeft;
            in += 2;
            inLeft -= 2;
        }
        out.assign(buffer.data(), outPtr);
        return out;
    }

private:
    char16_t UnitAt(size_t pos) const {
        const auto b0 = static_cast<unsigned char>(m_bytes[pos]);
        if (m_unit == 1) return b0;
        const auto b1 = static_cast<unsigned char>(m_bytes[pos + 1]);
        return m_encoding == ProfileEncoding::Utf16Le ? static_cast<char16_t>(b0 | b1 << 8)
                                                      : static_cast<char16_t>(b0 << 8 | b1);
    }

    void DecodeGb18030(std::string_view raw, std::u16string& text) {
        std::vector<char> buffer(raw.size() * 2 + 4);
        const char* in = raw.data();
        size_t inLeft = raw.size();
        while (inLeft > 0) {
            char* out = buffer.data();
            size_t outLeft = buffer.size();
            const bool whole = m_fromGb.Step(in, inLeft, out, outLeft);
            for (const char* p = buffer.data(); p + 1 < out; p += 2) {
                text += static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                              static_cast<unsigned char>(p[1]) << 8);
            }
            if (whole) break;
            // A byte no GB18030 sequence starts with stays visible and costs one byte only.
            text += u'\uFFFD';
            ++in;
            --inLeft;
        }
    }

    std::string_view m_bytes;
    ProfileEncoding m_encoding;
    size_t m_bodyStart = 0;
    size_t m_bodyEnd = 0;
    size_t m_unit = 1;
    Converter m_fromGb{"UTF-16LE", "GB18030"};
    Converter m_toGb{"GB18030", "UTF-16LE"};

public:
    // Some text given to Encode could not be written in the file's encoding.
    bool Lost() const { return m_lost; }

private:
    bool m_lost = false;
};

// The name of a section header line, or nothing when the line is not one.
std::optional<std::u16string_view> SectionName(std::u16string_view text) {
    text = Trim(text);
    if (text.empty() || text.front() != u'[') return std::nullopt;
    const size_t close = text.find(u']');
    if (close == std::u16string_view::npos) return std::nullopt;
    return Trim(text.substr(1, close - 1));
}

struct KeyLine {
    std::u16string_view key;
    size_t valueStart = 0;  // first character of the value after the blanks
};

std::optional<KeyLine> ParseKeyLine(std::u16string_view text) {
    const size_t first = text.find_first_not_of(u" \t");
    if (first == std::u16string_view::npos || text[first] == u';' || text[first] == u'[') {
        return std::nullopt;
    }
    const size_t equals = text.find(u'=');
    if (equals == std::u16string_view::npos) return std::nullopt;
    KeyLine line;
    line.key = Trim(text.substr(0, equals));
    line.valueStart = equals + 1;
    while (line.valueStart < text.size() && IsBlank(text[line.valueStart])) ++line.valueStart;
    return line;
}

struct Lookup {
    std::optional<Layout::Line> header;   // of the first matching section
    std::optional<Layout::Line> lastKey;  // its last key line
    std::optional<Layout::Line> keyLine;  // its first line with the key
    std::u16string keyText;               // that line decoded
    size_t valueStart = 0;
    std::optional<Layout::Line> lastLine;  // of the file, when the section is missing
    std::u16string eol = u"\n";            // the ending of the file's first terminated line
};

Lookup Find(Layout& layout, std::u16string_view section, std::u16string_view key, bool stopAtKey) {
    // Names in the file are read without their surrounding blanks; so are the asked ones,
    // or a name written with a blank would never be found again.
    section = Trim(section);
    key = Trim(key);
    Lookup found;
    bool endingSeen = false;
    std::u16string text;
    for (size_t pos = layout.FirstLine(); pos < layout.BodyEnd();) {
        const Layout::Line line = layout.LineAt(pos);
        pos = line.end;
        if (!endingSeen && line.end != line.contentEnd) {
            endingSeen = true;
            found.eol = layout.EndingOf(line);
        }
        found.lastLine = line;
        // Only headers and the lines of the matching section need their text: the bulk of
        // a large file is passed over by its first character.
        const char16_t first = layout.FirstNonBlank(line);
        if (first != u'[' && !found.header) continue;
        layout.Decode(line, text);
        if (const auto name = SectionName(text)) {
            if (found.header) break;  // only the first matching section counts
            if (text::EqualsIgnoreCase(*name, section)) found.header = line;
            continue;
        }
        if (!found.header) continue;
        const auto parsed = ParseKeyLine(text);
        if (!parsed) continue;
        found.lastKey = line;
        if (!found.keyLine && text::EqualsIgnoreCase(parsed->key, key)) {
            found.keyLine = line;
            found.valueStart = parsed->valueStart;
            found.keyText = text;
            if (stopAtKey) break;
        }
    }
    return found;
}

bool HasUnpairedSurrogate(std::u16string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

}  // namespace

ProfileEncoding DetectEncoding(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE")) return ProfileEncoding::Utf16Le;
    if (bytes.starts_with("\xFE\xFF")) return ProfileEncoding::Utf16Be;
    if (bytes.starts_with("\xEF\xBB\xBF")) return ProfileEncoding::Utf8Bom;
    return IsValidUtf8(bytes) ? ProfileEncoding::Utf8 : ProfileEncoding::Gb18030;
}

std::optional<std::u16string> FindProfileValue(std::string_view bytes, std::u16string_view section,
                                               std::u16string_view key) {
    Layout layout(bytes);
    const Lookup found = Find(layout, section, key, true);
    if (!found.keyLine) return std::nullopt;
    std::u16string_view value = Trim(std::u16string_view(found.keyText).substr(found.valueStart));
    // As on Windows, one pair of matching quotes around the value is not part of it.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::u16string(value);
}

bool IsStorable(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
    auto breaksLine = [](std::u16string_view s) {
        return s.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos ||
               HasUnpairedSurrogate(s);
    };
    if (breaksLine(section) || breaksLine(key) || breaksLine(value)) return false;
    if (section.find(u']') != std::u16string_view::npos) return false;
    const std::u16string_view trimmedKey = Trim(key);
    return !trimmedKey.empty() && key.find(u'=') == std::u16string_view::npos &&
           trimmedKey.front() != u';' && trimmedKey.front() != u'[';
}

ProfileEdit PlanProfileWrite(std::string_view bytes, std::u16string_view section,
                             std::u16string_view key, std::u16string_view value) {
    Layout layout(bytes);
    const Lookup found = Find(layout, section, key, false);
    const std::string eol = layout.Encode(found.eol);
    const std::string keyLine = layout.Encode(std::u16string(key) + u"=" + std::u16string(value));
    ProfileEdit edit;

    if (found.keyLine) {
        // The key's spelling and the blanks around '=' stay as the file has them; the old
        // value's own leading blanks go with it, or a value that starts with blanks would
        // gain more at every rewrite.
        const Layout::Line& line = *found.keyLine;
        const size_t equals = found.keyText.find(u'=');
        const bool keepBlanks = !value.empty() && !IsBlank(value.front());
        const size_t keepChars = keepBlanks ? found.valueStart : equals + 1;
        if (layout.Unit() == 2) {
            edit.keepUntil = line.begin + 2 * keepChars;
        } else {
            // '=' and blanks are single bytes that never occur inside another character in
            // UTF-8 or GB18030, so the prefix is found in the bytes themselves.
            size_t at = bytes.find('=', line.begin);
            ++at;
            if (keepBlanks) {
                while (at < line.contentEnd && (bytes[at] == ' ' || bytes[at] == '\t')) ++at;
            }
            edit.keepUntil = at;
        }
        edit.inserted = layout.Encode(value);
        edit.resumeAt = line.contentEnd;
        edit.lost = layout.Lost();
        return edit;
    }

    if (found.header) {
        const Layout::Line& after = found.lastKey ? *found.lastKey : *found.header;
        edit.keepUntil = edit.resumeAt = after.end;
        if (after.end == after.contentEnd) edit.inserted += eol;
        edit.inserted += keyLine + eol;
        edit.lost = layout.Lost();
        return edit;
    }

    edit.keepUntil = edit.resumeAt = layout.BodyEnd();
    if (found.lastLine) {
        if (found.lastLine->end == found.lastLine->contentEnd) edit.inserted += eol;
        // A blank line before the new section.
        if (layout.FirstNonBlank(*found.lastLine) != 0) edit.inserted += eol;
    }
    edit.inserted += layout.Encode(u"[" + std::u16string(section) + u"]") + eol;
    edit.inserted += keyLine + eol;
    edit.lost = layout.Lost();
    return edit;
}

std::string ApplyProfileEdit(std::string_view bytes, const ProfileEdit& edit) {
    std::string out;
    out.reserve(bytes.size() + edit.inserted.size());
    out.append(bytes.substr(0, edit.keepUntil));
    out += edit.inserted;
    out.append(bytes.substr(edit.resumeAt));
    return out;
}

}  // namespace profile

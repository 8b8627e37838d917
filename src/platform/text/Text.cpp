/*
 * Converts between UTF-16 and UTF-8 by hand, one code point at a time, and writes U+FFFD for
 * anything that cannot be encoded or decoded. FormatText walks its format once. It hands each
 * recognised conversion to snprintf, using a narrow format rebuilt from the parsed flag, width and
 * precision. Arguments are taken in order and read by whichever variant alternative they hold.
 */
#include "platform/text/Text.h"

#include <cstdio>

namespace text {

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D
            // << 10) + 0x200 = 0x1F600, and the low unit is skipped.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate cannot be written as UTF-8
        }
        // The byte count follows the code point: under 0x80 one, under 0x800 two, under 0x10000
        // three, else four; U+00E9 becomes C3 A9.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        uint32_t cp = 0;
        uint32_t minimum = 0;
        // The lead byte sets how many continuation bytes follow and the smallest code point that
        // length may carry; a stray continuation byte or a byte of 0xF8 and above reaches the
        // final branch.
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, minimum = 0x10000;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // All continuation bytes must be present: at i = 0 with a two-byte lead, the text needs at
        // least 2 bytes.
        bool valid = i + static_cast<size_t>(extra) < text.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
            } else {
                cp = (cp << 6) | (next & 0x3F);
            }
        }
        // Overlong forms (C0 80 decodes to 0, under the minimum 0x80), values past U+10FFFF and
        // encoded surrogates are refused. Only the lead byte is consumed, so the bytes after it
        // are decoded afresh and a good character after a bad byte survives.
        if (!valid || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        i += 1 + extra;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

namespace {
// Only a to z are folded, so non-ASCII letters must match exactly.
char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
}  // namespace

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

namespace {

void AppendAscii(std::u16string& out, const char* s) {
    while (*s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
}

}  // namespace

std::u16string FormatText(std::u16string_view format, std::initializer_list<FormatArg> args) {
    std::u16string out;
    auto next = args.begin();
    size_t i = 0;
    while (i < format.size()) {
        const char16_t c = format[i];
        if (c != u'%') {
            out.push_back(c);
            ++i;
            continue;
        }
        const size_t start = i++;
        if (i < format.size() && format[i] == u'%') {
            out.push_back(u'%');
            ++i;
            continue;
        }
        bool zero = false;
        while (i < format.size() && format[i] == u'0') zero = true, ++i;
        int width = 0;
        // Digit reading stops once width reaches 100, keeping the int small; a digit left unread
        // is then taken as the conversion letter, and the whole spec is copied as unknown.
        while (i < format.size() && format[i] >= u'0' && format[i] <= u'9' && width < 100) {
            width = width * 10 + (format[i++] - u'0');
        }
        int precision = -1;
        if (i < format.size() && format[i] == u'.') {
            ++i;
            precision = 0;
            while (i < format.size() && format[i] >= u'0' && format[i] <= u'9' && precision < 50) {
                precision = precision * 10 + (format[i++] - u'0');
            }
        }
        // A format that ends inside a conversion, such as a trailing %0, is copied from the
        // percent on and ends the output.
        if (i >= format.size()) {
            out.append(format.substr(start));
            break;
        }
        const char16_t conversion = format[i++];
        if (conversion != u'd' && conversion != u'u' && conversion != u'x' && conversion != u'X' &&
            conversion != u'f' && conversion != u's') {
            // No argument is consumed here, so it stays for the next known conversion.
            out.append(format.substr(start, i - start));
            continue;
        }
        if (next == args.end()) continue;
        const FormatArg& arg = *next++;

        // %s pads with spaces on the left up to width and ignores the zero flag and precision; an
        // argument of another kind prints nothing but is still used up.
        if (conversion == u's') {
            if (auto* s = std::get_if<std::u16string_view>(&arg)) {
                for (int pad = width - static_cast<int>(s->size()); pad > 0; --pad) out.push_back(u' ');
                out.append(*s);
            }
            continue;
        }

        char conversionFormat[16];
        char buffer[128];
        if (conversion == u'f') {
            double value = 0;
            if (auto* d = std::get_if<double>(&arg)) value = *d;
            else if (auto* l = std::get_if<long long>(&arg)) value = static_cast<double>(*l);
            else if (auto* u = std::get_if<unsigned long long>(&arg)) value = static_cast<double>(*u);
            // %08.3f with 3.14159 rebuilds the narrow format %08.3f and prints 0003.142; integer
            // arguments are turned into double first.
            std::snprintf(conversionFormat, sizeof conversionFormat, "%%%s%d.%df", zero ? "0" : "", width,
                          precision < 0 ? 6 : precision);
            std::snprintf(buffer, sizeof buffer, conversionFormat, value);
        } else {
            long long value = 0;
            if (auto* l = std::get_if<long long>(&arg)) value = *l;
            else if (auto* u = std::get_if<unsigned long long>(&arg)) value = static_cast<long long>(*u);
            else if (auto* d = std::get_if<double>(&arg)) value = static_cast<long long>(*d);
            if (conversion == u'd') {
                // %d always prints through lld, so any alternative fits; a double argument is
                // truncated toward zero first.
                std::snprintf(conversionFormat, sizeof conversionFormat, "%%%s%dlld", zero ? "0" : "", width);
                std::snprintf(buffer, sizeof buffer, conversionFormat, value);
            } else {
                // %u and %x take the 32-bit unsigned view, as the int arguments always were.
                const unsigned long long bits = static_cast<uint32_t>(value);
                // For example, -1 prints as 4294967295 under %u and as ffffffff under %x.
                const char* letter = conversion == u'u' ? "llu" : (conversion == u'x' ? "llx" : "llX");
                std::snprintf(conversionFormat, sizeof conversionFormat, "%%%s%d%s", zero ? "0" : "", width, letter);
                std::snprintf(buffer, sizeof buffer, conversionFormat, bits);
            }
        }
        AppendAscii(out, buffer);
    }
    return out;
}

}  // namespace text

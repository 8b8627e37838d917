// The INI layer against its model: a write of a key reads back as written, changes what no
// other key reads, and writing the same value again changes nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/profile/ProfileText.h"
#include "platform/text/Text.h"

namespace {

// Names from a small set, so writes and reads meet the file's sections and keys often.
std::u16string Name(FuzzedDataProvider& input) {
    static const char16_t* const names[] = {
        u"Device", u"device", u" Device ", u"Firmware", u"Serial number",
        u"k",      u"K",      u"",         u"[x",       u"a]b"};
    if (input.ConsumeBool()) return names[input.ConsumeIntegralInRange<size_t>(0, 9)];
    return text::FromUtf8(input.ConsumeRandomLengthString(16));
}

std::u16string Text16(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) return text::FromUtf8(input.ConsumeRandomLengthString(24));
    std::u16string out;
    const size_t length = input.ConsumeIntegralInRange<size_t>(0, 12);
    for (size_t i = 0; i < length; ++i) out += input.ConsumeIntegral<char16_t>();
    return out;
}

// What a read gives for a stored value: blanks around it and one pair of quotes dropped.
std::u16string AsRead(std::u16string_view value) {
    while (!value.empty() && (value.front() == u' ' || value.front() == u'\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == u' ' || value.back() == u'\t'))
        value.remove_suffix(1);
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::u16string(value);
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    auto trim = [](std::u16string_view s) {
        while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
        return s;
    };
    return text::EqualsIgnoreCase(trim(a), trim(b));
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "profile model broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::u16string section = Name(input);
    const std::u16string key = Name(input);
    const std::u16string value = Text16(input);
    const std::u16string otherSection = Name(input);
    const std::u16string otherKey = Name(input);
    const std::string before = input.ConsumeRemainingBytesAsString();

    const auto otherBefore = profile::FindProfileValue(before, otherSection, otherKey);
    if (!profile::IsStorable(section, key, value)) return 0;

    const profile::ProfileEdit edit = profile::PlanProfileWrite(before, section, key, value);
    // Refused by the writer, which leaves the file as it is.
    if (edit.lost) return 0;
    if (edit.keepUntil > edit.resumeAt || edit.resumeAt > before.size()) Fail("splice outside");
    const std::string after = profile::ApplyProfileEdit(before, edit);

    // Without a mark, a code page 936 file whose only non-UTF-8 bytes were the old value
    // becomes valid UTF-8 and is read as such from then on, as on the station.
    if (!before.empty() && profile::DetectEncoding(after) != profile::DetectEncoding(before)) {
        if (profile::DetectEncoding(before) != profile::ProfileEncoding::Gb18030) {
            Fail("encoding changed");
        }
        return 0;
    }
    if (profile::FindProfileValue(after, section, key) != AsRead(value)) Fail("no read-back");
    if (!(SameName(section, otherSection) && SameName(key, otherKey)) &&
        profile::FindProfileValue(after, otherSection, otherKey) != otherBefore) {
        Fail("another key changed");
    }
    if (profile::ApplyProfileEdit(after, profile::PlanProfileWrite(after, section, key, value)) !=
        after) {
        Fail("a second write of the same value changed the file");
    }
    return 0;
}

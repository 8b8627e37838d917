/*
 * Reads the [Line] and [Record] keys of the configuration file over the values already in
 * LineSettings, through the private-profile reader, and offers the checks the server relies on:
 * whether an address is loopback, whether settings may be served, and a token comparison. Each key
 * is read with the current value as fallback, so an absent key keeps it. Reading stops at the
 * first unusable value with an error naming the file and key; none of these errors contains the
 * token or the connection string.
 */
#include "line/LineSettings.h"

#include <arpa/inet.h>

#include <string_view>
#include <system_error>

#include "platform/profile/PrivateProfile.h"
#include "platform/text/Text.h"

namespace line {

namespace {

// The capacity, in characters, handed to the reader for each value.
constexpr size_t ValueChars = 4096;

// The reader works in UTF-16, so values and fallbacks pass through UTF-8 conversion both ways.
std::string Value(const char16_t* section, const char16_t* key, const std::string& fallback,
                  const std::filesystem::path& file) {
    return text::ToUtf8(profile::GetPrivateProfileString(section, key, text::FromUtf8(fallback),
                                                         ValueChars, file));
}

// At most 9 digits, so 999,999,999 is the largest value and int cannot overflow; range is checked
// after, e.g. "65536" for the port fails. out is untouched on failure.
bool ParseNumber(const std::string& text, int low, int high, int& out) {
    if (text.empty() || text.size() > 9) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return false;
    out = value;
    return true;
}

}  // namespace

bool ReadLineSettings(const std::filesystem::path& file, LineSettings& settings,
                      std::string& error) {
    std::error_code ignored;
    // A file that does not exist, or whose existence cannot be checked, leaves every default and
    // is no error.
    if (!std::filesystem::exists(file, ignored)) return true;
    const std::string port = Value(u"Line", u"Port", std::to_string(settings.port), file);
    // Port is the first key read, so a reader failure on this file shows up here.
    if (!profile::LastProfileError().empty()) {
        error = file.string() + ": " + profile::LastProfileError();
        return false;
    }
    if (!ParseNumber(port, 0, 65535, settings.port)) {
        error = file.string() + ": [Line] Port must be a number from 0 to 65535";
        return false;
    }
    const std::string stale =
        Value(u"Line", u"StaleAfterSeconds", std::to_string(settings.staleAfterSeconds), file);
    if (!ParseNumber(stale, 1, 86400, settings.staleAfterSeconds)) {
        error = file.string() + ": [Line] StaleAfterSeconds must be a number from 1 to 86400";
        return false;
    }
    settings.listen = Value(u"Line", u"Listen", settings.listen, file);
    settings.token = Value(u"Line", u"Token", settings.token, file);
    // The fallback is "sqlite", not settings.store, so an absent key selects Sqlite; "SQLite" and
    // "PostgreSQL" match as well.
    const std::string store = Value(u"Record", u"Store", "sqlite", file);
    if (text::EqualsIgnoreCase(text::FromUtf8(store), u"sqlite")) {
        settings.store = Store::Sqlite;
    } else if (text::EqualsIgnoreCase(text::FromUtf8(store), u"postgresql")) {
        settings.store = Store::Postgres;
    } else {
        error = file.string() + ": [Record] Store must be sqlite or postgresql, not '" + store + "'";
        return false;
    }
    settings.sqliteFile = Value(u"Record", u"File", settings.sqliteFile.string(), file);
    settings.connection = Value(u"Record", u"Connection", settings.connection, file);
    return true;
}

bool IsLoopbackAddress(const std::string& address) {
    // "::1" is the only IPv6 form recognised; "[::1]" or other spellings are not.
    if (address == "localhost" || address == "::1") return true;
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
    return (ntohl(parsed.s_addr) >> 24) == 127;
}

bool CheckLineSettings(const LineSettings& settings, std::string& error) {
    if (settings.port < 0 || settings.port > 65535) {
        error = "the port must be from 0 to 65535";
        return false;
    }
    // An empty token passes here; the loopback rule below decides whether one is needed.
    if (!settings.token.empty() && settings.token.size() < MinimumTokenLength) {
        error = "the token is shorter than " + std::to_string(MinimumTokenLength) +
                " characters: too easy to guess";
        return false;
    }
    for (char c : settings.token) {
        // It travels in a header and a cookie: no blank, quote, comma or semicolon.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || std::string_view("-._~+/=").find(c) !=
                                                          std::string_view::npos;
        if (!plain) {
            error = "the token may hold only letters, digits and - . _ ~ + / =";
            return false;
        }
    }
    if (!IsLoopbackAddress(settings.listen) && settings.token.empty()) {
        error = "refusing to serve the record on " + settings.listen +
                " without a token: set [Line] Token, or listen on 127.0.0.1";
        return false;
    }
    return true;
}

bool TokenMatches(const std::string& presented, const std::string& expected) {
    // Every byte of the expected token is looked at whatever the presented one holds, and the
    // lengths enter the same sum: no early exit tells how much of a guess was right.
    volatile unsigned char difference = presented.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i) {
        const unsigned char given =
            i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
        difference = difference | (given ^ static_cast<unsigned char>(expected[i]));
    }
    // An empty expected token never matches, even against an empty presented one.
    return difference == 0 && !expected.empty();
}

}  // namespace line

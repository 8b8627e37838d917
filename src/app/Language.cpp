/*
 * Maps the locale environment to a Windows-style language id, and that id to the start-up
 * language. GetSystemDefaultLangID takes the first non-empty of LC_ALL, LC_MESSAGES and LANG and
 * hands it to LangIdFromLocale; LanguageFromLangId then chooses between English, Simplified and
 * Traditional.
 */
#include "app/Language.h"

#include <cstdlib>
#include <string_view>

#include "res/MessageTable.h"

namespace {

constexpr uint16_t LangIdEnglishUs = 0x0409;
constexpr uint16_t LangIdChineseNeutral = 0x0004;

struct ChineseTerritory {
    std::string_view territory;
    uint16_t langId;
};

constexpr ChineseTerritory ChineseTerritories[] = {
    {"CN", 0x0804}, {"TW", 0x0404}, {"HK", 0x0C04}, {"SG", 0x1004}, {"MO", 0x1404},
};

}  // namespace

int32_t LanguageFromLangId(uint16_t langId) {
    // A low byte of 0x04 marks Chinese. Only 0x0804 is Simplified, so bare "zh" (0x0004) and
    // "zh_HK" (0x0C04) both become Traditional.
    if ((langId & 0xFF) != 0x04) return LanguageEnglish;  // not Chinese
    return langId == 0x0804 ? LanguageSimplified : LanguageTraditional;
}

uint16_t LangIdFromLocale(const char* localeName) {
    if (localeName == nullptr) return LangIdEnglishUs;
    // language[_territory][.codeset][@modifier]
    std::string_view name = localeName;
    // Drops codeset and modifier: "zh_TW.UTF-8@x" becomes "zh_TW". With neither present, npos
    // keeps the whole name.
    name = name.substr(0, name.find_first_of(".@"));
    const size_t underscore = name.find('_');
    const std::string_view language = name.substr(0, underscore);
    if (language != "zh") return LangIdEnglishUs;
    if (underscore == std::string_view::npos) return LangIdChineseNeutral;
    const std::string_view territory = name.substr(underscore + 1);
    for (const ChineseTerritory& entry : ChineseTerritories) {
        if (entry.territory == territory) return entry.langId;
    }
    // A territory outside the table, such as "zh_XX", still counts as Chinese.
    return LangIdChineseNeutral;
}

uint16_t GetSystemDefaultLangID() {
    // The order in which POSIX resolves the messages category.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // An empty variable counts as unset, so an empty LC_ALL falls through to LC_MESSAGES.
        if (value != nullptr && *value != '\0') return LangIdFromLocale(value);
    }
    return LangIdEnglishUs;
}

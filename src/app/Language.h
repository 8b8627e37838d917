// The start-up language: from the system's default language id, which on Linux comes from
// the locale environment.
#pragma once

#include <cstdint>

// 0x0804 -> Simplified; any other id whose low byte is 0x04 (Chinese) -> Traditional;
// everything else -> English.
int32_t LanguageFromLangId(uint16_t langId);

// LC_ALL, then LC_MESSAGES, then LANG (the first one set and non-empty): zh_CN -> 0x0804,
// zh_TW -> 0x0404, zh_HK -> 0x0C04, zh_SG -> 0x1004, zh_MO -> 0x1404, bare zh -> 0x0004,
// anything else -> 0x0409 (en_US) or another non-Chinese id.
uint16_t LangIdFromLocale(const char* localeName);
uint16_t GetSystemDefaultLangID();

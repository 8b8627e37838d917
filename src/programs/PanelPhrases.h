// The terminal panel's own texts (a refused key, an interrupt, a terminal too small, the
// keys' help line) in the panel's three languages.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console/PanelLayout.h"

// language: 0 English, 1 Simplified Chinese, 2 Traditional Chinese (the message table's
// columns); any other value English.
std::u16string MainPanelPhrase(console::PanelPhrase phrase, int32_t language);
// The help line while a fixture is being taught: the keys mean what they do there.
std::u16string TeachingHelpPhrase(int32_t language);

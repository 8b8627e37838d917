// Every language-dependent text of the main window, the settings dialog and the tiles, in
// three fixed 100-unit columns: English, Simplified Chinese, Traditional Chinese. Each row is
// its own constant, named by its meaning; nothing iterates over the rows.
//
// Departure: the table lives with the resources rather than with the main dialog, so the slot
// workers and the settings dialog below the dialog's folder can write texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

constexpr int MessageFieldChars = 100;
constexpr int TitleFieldChars = 256;
constexpr int LanguageCount = 3;

using MessageRow = char16_t[LanguageCount][MessageFieldChars];
using TitleRow = char16_t[LanguageCount][TitleFieldChars];

enum LanguageIndex : int32_t { LanguageEnglish = 0, LanguageSimplified = 1, LanguageTraditional = 2 };

// Written only on the UI thread; read by workers whenever they write a tile text. A worker
// that reads it just before a switch writes one more text in the old language.
extern std::atomic<int32_t> CurrentLanguage;

extern const MessageRow MSG_CONFIG_INFO;
extern const MessageRow MSG_LANGUAGE_SETTING;
extern const MessageRow MSG_ENGLISH;
extern const MessageRow MSG_SIMPLIFIED;
extern const MessageRow MSG_TRADITIONAL;
extern const MessageRow MSG_START_ALL;
extern const MessageRow MSG_BURN_NUMBER;
extern const MessageRow MSG_SUCCESS_COUNT;
extern const MessageRow MSG_FAIL_COUNT;
extern const MessageRow MSG_EXIT;
extern const MessageRow MSG_VERSION;
extern const MessageRow MSG_SETTINGS;
extern const MessageRow MSG_REFRESH;
extern const MessageRow MSG_NO_DEVICE;
extern const MessageRow MSG_DEVICE_ARRIVAL;
extern const MessageRow MSG_TIMES_LEFT;
extern const MessageRow MSG_FIRMWARE_PATH;
extern const MessageRow MSG_FIRMWARE;
extern const MessageRow MSG_SELECT;
extern const MessageRow MSG_OK;
extern const MessageRow MSG_CANCEL;
extern const MessageRow MSG_ISP_PATH;
extern const MessageRow MSG_INTERNAL_FIRMWARE;
extern const MessageRow MSG_SUCCESSFUL;
extern const MessageRow MSG_STOP;
extern const MessageRow MSG_OPEN_DEVICE;
extern const MessageRow MSG_OPEN_OK;
extern const MessageRow MSG_ERASE_FAIL;
extern const MessageRow MSG_ERASING;
extern const MessageRow MSG_SEND_FAIL;
extern const MessageRow MSG_READ_BACK_FAIL;
extern const MessageRow MSG_BURN_FAIL;
extern const MessageRow MSG_OPEN_DEVICE_FAIL;
extern const MessageRow MSG_READ_DATA;
extern const MessageRow MSG_SEND_DATA;
extern const MessageRow MSG_LEFT_NUM_0;
extern const MessageRow MSG_SERIAL_NOT_SAVED;
extern const MessageRow MSG_SERIAL_UNUSABLE;
extern const MessageRow MSG_RECORD_UNAVAILABLE;
// Fixture mode: the tiles' USB ports and teaching the fixture's map.
extern const MessageRow MSG_USB_PORT;
extern const MessageRow MSG_TEACH_TAUGHT;
extern const MessageRow MSG_TEACH_PLUG;
extern const MessageRow MSG_TEACH_NOT_TAUGHT;
extern const MessageRow MSG_TEACH_SAVE;
extern const MessageRow MSG_TEACH_SAVED;
extern const MessageRow MSG_TEACH_TITLE;
extern const MessageRow MSG_FIXTURE_UNMAPPED;
extern const MessageRow MSG_FIXTURE_NO_PORT;
extern const MessageRow MSG_FIXTURE_VANISHED;
extern const MessageRow MSG_TEACH_AGAIN;
extern const MessageRow MSG_TEACH_TOGETHER;

extern const TitleRow TitleTable;

// The row's text in CurrentLanguage (read once).
std::u16string_view Message(const MessageRow& row);
std::u16string_view Message(const MessageRow& row, int32_t language);
std::u16string_view Title(int32_t language);

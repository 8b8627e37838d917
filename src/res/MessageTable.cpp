/*
 * Holds the language index shared by the UI thread and the workers, and defines every message row
 * and the title row. Each row is one const array of three columns, filled from three literals and
 * zero-padded, and a compile-time check beside it proves each literal fits its field with its
 * terminator. Lookups pick a column by index and return a view that stops at that column's first
 * terminator. The view points into the row's static storage, so it stays valid for the whole run.
 */
#include "res/MessageTable.h"

#include <algorithm>
#include <cstddef>

// Starts as English, and only a store of another LanguageIndex changes what Message(row) returns.
std::atomic<int32_t> CurrentLanguage{LanguageEnglish};

namespace {

// Each size counts the literal's terminator, so a field of Field units takes at most
// Field - 1 units of text.
template <size_t Field, size_t English, size_t Simplified, size_t Traditional>
consteval bool FitField(const char16_t (&)[English], const char16_t (&)[Simplified],
                        const char16_t (&)[Traditional]) {
    // Example: u"Config Info" has 11 units plus its terminator, so English is 12, within 100; a
    // literal of exactly Field units is the longest that fits. The sizes count UTF-16 units, so a
    // character outside the basic plane costs two.
    return English <= Field && Simplified <= Field && Traditional <= Field;
}

}  // namespace

// The compiler refuses an overlong literal anyway; the check beside each definition also
// names the row and says why.
#define DEFINE_ROW(Type, field, name, english, simplified, traditional)         \
    static_assert(FitField<field>(english, simplified, traditional),            \
                  #name ": a text does not fit its field with its terminator"); \
    const Type name = {english, simplified, traditional}
// Each use expands to a static_assert and a const definition. The definition keeps external
// linkage only because MessageTable.h already declares the name extern, so every new row must be
// declared there as well.
#define MESSAGE_ROW(name, english, simplified, traditional) \
    DEFINE_ROW(MessageRow, MessageFieldChars, name, english, simplified, traditional)

MESSAGE_ROW(MSG_CONFIG_INFO, u"Config Info", u"设置信息", u"設置信息");
MESSAGE_ROW(MSG_LANGUAGE_SETTING, u"Language Setting", u"语言设置", u"語言設置");
MESSAGE_ROW(MSG_ENGLISH, u"English", u"英语", u"英語");
MESSAGE_ROW(MSG_SIMPLIFIED, u"Simplify Chinese", u"简体中文", u"簡體中文");
MESSAGE_ROW(MSG_TRADITIONAL, u"Traditional Chinese", u"繁体中文", u"繁體中文");
MESSAGE_ROW(MSG_START_ALL, u"Start All", u"全部开始", u"全部開始");
MESSAGE_ROW(MSG_BURN_NUMBER, u"Burn Number", u"烧写统计", u"燒寫統計");
MESSAGE_ROW(MSG_SUCCESS_COUNT, u"Success:", u"成功台数：", u"成功臺數：");
MESSAGE_ROW(MSG_FAIL_COUNT, u"Fail:", u"失败台数：", u"失敗臺數：");
MESSAGE_ROW(MSG_EXIT, u"Exit", u"退出", u"退出");
MESSAGE_ROW(MSG_VERSION, u"Version", u"版本信息", u"版本信息");
MESSAGE_ROW(MSG_SETTINGS, u"Settings", u"设置", u"設置");
MESSAGE_ROW(MSG_REFRESH, u"Refresh", u"更新", u"更新");
MESSAGE_ROW(MSG_NO_DEVICE, u"No device", u"无设备", u"無設備");
MESSAGE_ROW(MSG_DEVICE_ARRIVAL, u"Device%d Arrival", u"设备%d到达", u"設備%d到達");
// The Traditional column's ASCII colon (full-width in the Simplified one) is the station's own
// text: keep it.
MESSAGE_ROW(MSG_TIMES_LEFT, u"TimesLeft:%d", u"剩余次数：%d", u"剩餘次數:%d");
MESSAGE_ROW(MSG_FIRMWARE_PATH, u"Firmware Path:", u"固件路径：", u"固件路徑：");
MESSAGE_ROW(MSG_FIRMWARE, u"Firmware", u"固件", u"固件");
MESSAGE_ROW(MSG_SELECT, u"select", u"固件选择", u"固件選擇");
MESSAGE_ROW(MSG_OK, u"Ok", u"确定", u"確定");
MESSAGE_ROW(MSG_CANCEL, u"Cancel", u"取消", u"取消");
MESSAGE_ROW(MSG_ISP_PATH, u"ISP Path:", u"ISP路径：", u"ISP路徑：");
MESSAGE_ROW(MSG_INTERNAL_FIRMWARE, u"Internal Firmware", u"内部固件", u"內部固體");
MESSAGE_ROW(MSG_SUCCESSFUL, u"Successful", u"烧写成功", u"燒寫成功");
MESSAGE_ROW(MSG_STOP, u"Stop", u"停止烧写", u"停止燒寫");
MESSAGE_ROW(MSG_OPEN_DEVICE, u"Open device...", u"打开设备...", u"打開設備...");
MESSAGE_ROW(MSG_OPEN_OK, u"Open is Ok", u"打开设备成功", u"打開設備成功");
MESSAGE_ROW(MSG_ERASE_FAIL, u"Erase fail", u"擦除失败", u"擦除失敗");
MESSAGE_ROW(MSG_ERASING, u"Erasing...", u"擦除中...", u"擦除中...");
MESSAGE_ROW(MSG_SEND_FAIL, u"Send data fail", u"发送数据失败", u"發送數據失敗");
MESSAGE_ROW(MSG_READ_BACK_FAIL, u"Read back fail", u"回读数据失败", u"回讀數據失敗");
MESSAGE_ROW(MSG_BURN_FAIL, u"Burn fail", u"烧写失败", u"燒寫失敗");
MESSAGE_ROW(MSG_OPEN_DEVICE_FAIL, u"Open device fail", u"打开设备失败", u"打開設備失敗");
// %.2f takes a floating-point value, and the doubled percent sign leaves one literal percent sign
// after printf-style formatting.
MESSAGE_ROW(MSG_READ_DATA, u"Read data--%.2f%%", u"读数据--%.2f%%", u"讀數據--%.2f%%");
MESSAGE_ROW(MSG_SEND_DATA, u"Send data--%.2f%%", u"发送数据--%.2f%%", u"發送數據--%.2f%%");
MESSAGE_ROW(MSG_LEFT_NUM_0, u"Left Num 0", u"剩余次数为0", u"剩餘次數為0");
// The field limits the format text, not its expansion; this English line uses about 70 of its 99
// units.
MESSAGE_ROW(MSG_SERIAL_NOT_SAVED,
            u"The serial number cannot be saved: the next start would repeat numbers.",
            u"无法保存序列号：下次启动将重复使用序列号。",
            u"無法保存序列號：下次啟動將重複使用序列號。");
MESSAGE_ROW(MSG_SERIAL_UNUSABLE,
            u"The stored serial number is not a number the tool can use: check config.ini.",
            u"保存的序列号不是本工具可用的数字：请检查 config.ini。",
            u"保存的序列號不是本工具可用的數字：請檢查 config.ini。");
// A tile's status line when the production record cannot take the job's row.
MESSAGE_ROW(MSG_RECORD_UNAVAILABLE, u"record unavailable", u"记录不可用", u"記錄不可用");
MESSAGE_ROW(MSG_USB_PORT, u"Port %s", u"端口 %s", u"埠 %s");
MESSAGE_ROW(MSG_TEACH_TAUGHT, u"Taught", u"已记录", u"已記錄");
MESSAGE_ROW(MSG_TEACH_PLUG, u"Plug in now", u"请插入", u"請插入");
MESSAGE_ROW(MSG_TEACH_NOT_TAUGHT, u"Not taught", u"未记录", u"未記錄");
MESSAGE_ROW(MSG_TEACH_SAVE, u"Save map %d/%d", u"保存 %d/%d", u"保存 %d/%d");
MESSAGE_ROW(MSG_TEACH_SAVED, u"Map saved", u"已保存", u"已保存");
MESSAGE_ROW(MSG_TEACH_TITLE, u"Teaching the fixture: plug one mouse into each socket in turn",
            u"记录夹具：依次在每个插座插入一个鼠标", u"記錄夾具：依次在每個插座插入一個滑鼠");
MESSAGE_ROW(MSG_FIXTURE_UNMAPPED,
            u"A mouse on USB port %s is not on a socket of the fixture map: it is left alone.",
            u"USB端口 %s 上的鼠标不在夹具表中：不处理。", u"USB埠 %s 上的滑鼠不在夾具表中：不處理。");
MESSAGE_ROW(MSG_FIXTURE_NO_PORT,
            u"A mouse without a USB port cannot be on a socket of the fixture: it is left alone.",
            u"没有USB端口的鼠标不在夹具上：不处理。", u"沒有USB埠的滑鼠不在夾具上：不處理。");
// One argument list serves all three columns, so every column keeps the same order: slot number
// first, then port.
MESSAGE_ROW(MSG_FIXTURE_VANISHED,
            u"Slot %d: its socket's USB port %s is not on this station; teach the fixture again.",
            u"第%d位：插座的USB端口 %s 不存在，请重新记录夹具。",
            u"第%d位：插座的USB埠 %s 不存在，請重新記錄夾具。");
// Here the order is port first, then socket number, in every column.
MESSAGE_ROW(MSG_TEACH_AGAIN, u"USB port %s is socket %d already.", u"USB端口 %s 已是第%d个插座。",
            u"USB埠 %s 已是第%d個插座。");
MESSAGE_ROW(MSG_TEACH_TOGETHER,
            u"Several mice arrived at once (USB port %s among them): plug in one at a time.",
            u"多个鼠标同时插入（含USB端口 %s）：请一次插入一个。",
            u"多個滑鼠同時插入（含USB埠 %s）：請一次插入一個。");

// The title is the only row on the 256-unit field, and it is checked the same way.
DEFINE_ROW(TitleRow, TitleFieldChars, TitleTable, u"Q761 MP Tool-Y50.01",
           u"Q761量产工具-VarnelY50.01", u"Q761量產工具-VarnelY50.01");

#undef MESSAGE_ROW
#undef DEFINE_ROW

namespace {

// Only 0..2 is ever stored; any other index gives an empty text, never a read past the row.
template <int Field>
std::u16string_view Column(const char16_t (&row)[LanguageCount][Field], int32_t language) {
    if (language < 0 || language >= LanguageCount) return {};
    const char16_t* field = row[language];
    // The length is the distance to the first zero unit. The zero padding guarantees one inside
    // the field, so the search never reaches field + Field; "Exit" gives a view of 4 units.
    return {field, static_cast<size_t>(std::find(field, field + Field, u'\0') - field)};
}

}  // namespace

// Loads CurrentLanguage once, so the whole text comes from one column even if the UI thread
// switches language during the call.
std::u16string_view Message(const MessageRow& row) {
    return Column(row, CurrentLanguage.load());
}

// Uses the column given by the caller and does not read CurrentLanguage.
std::u16string_view Message(const MessageRow& row, int32_t language) {
    return Column(row, language);
}

// Reads no shared state; the caller chooses the column.
std::u16string_view Title(int32_t language) {
    return Column(TitleTable, language);
}

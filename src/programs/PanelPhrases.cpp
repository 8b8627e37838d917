/*
 * Looks up the terminal panel's own phrases in a table whose rows each hold one phrase's English,
 * Simplified and Traditional Chinese text. Any phrase missing from the table gets the console
 * layer's default text instead, and the teaching help line has its own three-text array. Both
 * functions treat a language outside 0..2 as column 0.
 */
#include "PanelPhrases.h"

namespace {

struct PhraseRow {
    console::PanelPhrase phrase;
    // Indexed by language, 0 to 2; each row's three texts carry the same placeholders (%s, or %d
    // twice) in the same order.
    const char16_t* texts[3];
};

constexpr PhraseRow Phrases[] = {
    {console::PanelPhrase::ButtonDisabled,
     {u"%s is disabled now", u"%s 现在不可用", u"%s 現在不可用"}},
    {console::PanelPhrase::Interrupted,
     {u"Interrupted: closing (running slots are stopped first)",
      u"已中断：正在关闭（先停止正在烧写的槽位）", u"已中斷：正在關閉（先停止正在燒寫的槽位）"}},
    {console::PanelPhrase::TooSmall,
     {u"Terminal too small: the panel needs %d x %d,", u"终端太小：面板需要 %d x %d，",
      u"終端太小：面板需要 %d x %d，"}},
    {console::PanelPhrase::TerminalSize,
     {u"this one is %d x %d. Enlarge it.", u"当前为 %d x %d，请放大。",
      u"目前為 %d x %d，請放大。"}},
    {console::PanelPhrase::Help,
     {u"a-p: start or stop slot 1-16 (its letter is on the tile)   Ctrl-C: close",
      u"a-p：开始或停止槽位 1-16（字母在方块上）   Ctrl-C：关闭",
      u"a-p：開始或停止槽位 1-16（字母在方塊上）   Ctrl-C：關閉"}},
};

}  // namespace

std::u16string MainPanelPhrase(console::PanelPhrase phrase, int32_t language) {
    if (language < 0 || language > 2) language = 0;
    for (const PhraseRow& row : Phrases) {
        if (row.phrase == phrase) return row.texts[language];
    }
    return console::DefaultPanelPhrase(phrase);
}

std::u16string TeachingHelpPhrase(int32_t language) {
    static constexpr const char16_t* Texts[3] = {
        u"Enter: save the map   a-p: teach socket 1-16 again   Ctrl-C: close",
        u"Enter：保存夹具表   a-p：重新记录插座 1-16   Ctrl-C：关闭",
        u"Enter：保存夾具表   a-p：重新記錄插座 1-16   Ctrl-C：關閉"};
    return Texts[language < 0 || language > 2 ? 0 : language];
}

// Texts of the resources that are the same in every language: string resource 101 (the
// system-menu item that opens the About box) and the About box's own texts.
#pragma once

namespace res {

constexpr char16_t ApplicationName[] = u"VQ18R406_MP_TOOL";
constexpr int AboutMenuStringId = 101;
constexpr char16_t AboutMenuText[] = u"关于 VQ18R406_MP_TOOL(&A)...";
// System-command identifier of the About item (compare after masking with 0xFFF0).
constexpr unsigned AboutCommandId = 0x0010;

constexpr char16_t AboutCaption[] = u"关于 VQ18R406_MP_TOOL";
constexpr char16_t AboutProductLine[] = u"MZ37T915_MP_TOOL V2.2";
constexpr char16_t AboutOkText[] = u"确定";

}  // namespace res

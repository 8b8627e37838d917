#include <gtest/gtest.h>

#include "SummaryRow.h"

namespace {

TEST(SummaryRow, CellsStayApartAndInColumnsWhateverTheirWidth) {
    // 22 columns exactly, one over, Chinese (two columns a character), and a short one.
    const std::u16string cells[4] = {u"10 yellow ISP Ver:0102", u"11 yellow ISP Ver:010211",
                                     u"12 green 烧写成功", u"13 red"};
    EXPECT_EQ(SummaryRow(cells),
              "10 yellow ISP Ver:0102 11 yellow ISP Ver:010211 12 green 烧写成功     13 red");
}

}  // namespace

// The lines of a listing: the columns under the header, the totals, and the ratio's rounding.
#include "frame/listing_table.h"

#include <gtest/gtest.h>

#include <string>

namespace mes {
namespace {

TEST(ListingTable, ColumnsStandRightAlignedUnderTheHeader) {
  EXPECT_EQ(ListingHeader(), "    packed   unpacked   ratio source  name");
  EXPECT_EQ(ListingLine(54, 48, true, "intro.mes"),
            "        54         48  -12.5%   self  intro.mes");
  EXPECT_EQ(ListingLine(31, 60, false, "data/night.mes"),
            "        31         60   48.3%   ring  data/night.mes");
  EXPECT_EQ(ListingTotals(85, 108, 2, 1),
            "        85        108   21.3%         (totals: 2 files, 1 reads the ring)");
  EXPECT_EQ(ListingTotals(0, 0, 1, 0),
            "         0          0    0.0%         (totals: 1 file, 0 read the ring)");
  // A number wider than its column pushes the rest of the line to the right.
  EXPECT_EQ(ListingTotals(12345678901, 1, 3, 2),
            "12345678901          1 -1234567890000.0%         (totals: 3 files, 2 read the ring)");
}

TEST(ListingTable, RatioIsTheSpaceSavedToATenthRoundedHalfAwayFromZero) {
  const struct {
    uint64_t packed, unpacked;
    const char* ratio;
  } cases[] = {
      {0, 0, "0.0%"},        {2, 0, "0.0%"},         {0, 5, "100.0%"},   {5, 5, "0.0%"},
      {1, 3, "66.7%"},       {2, 3, "33.3%"},        {3, 2000, "99.9%"}, {1, 2000, "100.0%"},
      {2001, 2000, "-0.1%"}, {20001, 20000, "0.0%"}, {3, 1, "-200.0%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpaceSaved(c.packed, c.unpacked), c.ratio) << c.packed << "/" << c.unpacked;
  }
}

}  // namespace
}  // namespace mes

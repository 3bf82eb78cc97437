// The side-by-side harness of the differential tests and fuzz targets: it must report where two
// finders part, not only pass when they agree.
#include "support/same_pack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/inputs.h"
#include "support/test_util.h"

namespace mes::testing {
namespace {

// A second-generation finder that never finds anything: every byte becomes a literal.
struct NoMatchFinder {
  void Reset(std::span<const uint8_t> /*in*/) {}
  bool FindMatch(const HistoryRing& /*ring*/, std::span<const uint8_t> /*in*/, uint32_t /*p*/,
                 uint16_t /*r*/, Match& /*match*/) {
    return false;
  }
};
static_assert(second_generation::MatchFinder<NoMatchFinder>);

using AgainstLiterals =
    SamePackRun<second_generation::PackerState, second_generation::ReferenceMatchFinder,
                NoMatchFinder, Unpacking::kEachAlone>;

TEST(SamePackRun, ReportsTheFirstTokenWhereTheFindersPart) {
  AgainstLiterals run;
  // Literal "(" tokens read like the start of a match token in the token text.
  EXPECT_EQ(run.Next(Text("((xxxxx")),
            "file 0 (7 bytes): token 3 at coding position 3: reference (3,4) end / fast x x x x");
  EXPECT_EQ(run.Next(Text("(xy")), "");  // no match to find: both agree
}

// The first generation has no MES file for a script over its 16-bit limit or one whose stream
// would grow past it; the run goes on without the unpacker, whose ring no longer follows.
TEST(SamePackRun, AFileWithoutAMesFileIsNoFailure) {
  FirstGenerationSamePack run;
  EXPECT_EQ(run.Next(std::vector<uint8_t>(65536, 'a')), "");
  EXPECT_EQ(run.Next(RandomBytes(65535, 1)), "");
  EXPECT_EQ(run.Next(Text("abcabcabc")), "");
}

}  // namespace
}  // namespace mes::testing

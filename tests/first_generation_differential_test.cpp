// The fast MatchFinder of the first-generation packer against the reference scan: both pack the
// same files through PackBuffer, each with its own packer state, and must write the same MES bytes,
// also across the files of one run, where the ring carries what earlier files left. One unpacker
// run over the streams must give the files back.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/first_generation/fast_match_finder.h"
#include "support/corpora.h"
#include "support/same_pack.h"
#include "support/test_util.h"

namespace mes::first_generation {
namespace {

using File = std::vector<uint8_t>;
using Run = std::vector<File>;
using mes::testing::Rng;

// Packs the files in order with both finders and unpacks them in one unpacker run.
void CheckRun(const Run& run, const std::string& what) {
  mes::testing::FirstGenerationSamePack same;
  for (const File& file : run) {
    const std::string failure = same.Next(file);
    ASSERT_EQ(failure, "") << what << ", a run of " << run.size() << " files";
  }
}

using mes::testing::RunCase;

class FirstGenerationFastFinder : public ::testing::TestWithParam<RunCase> {};

TEST_P(FirstGenerationFastFinder, SameStreamsAsTheReferenceScan) {
  CheckRun(GetParam().make(), GetParam().what);
}

INSTANTIATE_TEST_SUITE_P(SingleFiles, FirstGenerationFastFinder,
                         ::testing::ValuesIn(mes::testing::kFirstGenerationSingleFiles));
// Each file writes every ring position before the coding positions that matter, so what earlier
// files of the run left does not change what is checked.
INSTANTIATE_TEST_SUITE_P(RingPositionZero, FirstGenerationFastFinder,
                         ::testing::ValuesIn(mes::testing::kFirstGenerationRingPositionZero));
INSTANTIATE_TEST_SUITE_P(MultiFileRuns, FirstGenerationFastFinder,
                         ::testing::ValuesIn(mes::testing::kFirstGenerationMultiFileRuns));

// The fast finder tells what its lists still hold by a counter of the bytes stored, which moves on
// by more than a ring at every file, and every so often makes every list empty at once so that no
// count is read a whole turn of the counter after it was written. A run whose counter turns over,
// and lists emptied in the middle of a run, must pack as any other run.
TEST(FirstGenerationFastFinderCounter, TurningOverAndEmptyingTheListsChangesNoStream) {
  const File text = mes::testing::EnglishLikeText(9000, 41);
  const File binary = mes::testing::ScriptLikeBinary(7000, 42);
  const std::vector<File> run{text, binary, text, File{'a', 'b'}, binary, text};
  constexpr uint32_t kRefreshAfter = uint32_t{1} << 30;
  for (const uint32_t clock : {0xFFFFFFFFu - 20000, 0x7FFFFFFFu - 12000}) {
    mes::testing::FirstGenerationSamePack same;
    FastMatchFinder& finder = same.fast().finder();
    // The lists are emptied at the first file, and again at the fourth.
    finder.clock = clock;
    finder.heads_refreshed = clock - kRefreshAfter;
    for (size_t k = 0; k < run.size(); ++k) {
      if (k == 3) finder.heads_refreshed = finder.clock - kRefreshAfter;
      const std::string failure = same.Next(run[k]);
      ASSERT_EQ(failure, "") << "counter from " << clock << ", file " << k;
    }
  }
}

}  // namespace
}  // namespace mes::first_generation

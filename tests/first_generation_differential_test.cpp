// The fast MatchFinder of the first-generation packer against the reference scan: both pack the
// same files through PackBuffer, each with its own packer state, and must write the same MES bytes,
// also across the files of one run, where the ring carries what earlier files left. One unpacker
// run over the streams must give the files back.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace mes::first_generation

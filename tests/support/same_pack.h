// Both MatchFinders of a generation side by side: the reference one and the fast one pack the same
// files as one run, each with its own packer state, and must write the same MES bytes and leave
// the same ring; the unpacker must give every file back, and every stream must pass the packer's
// check before commit (UnpackCheck, with the ring the program gives it). Where the ring carries
// over, the ring after each file must be the file's last bytes over the ring before it, and a new
// packer and check started from that ring (as a worker of a run on several threads starts) must
// write and pass the same stream. Used by the differential
// tests and the fuzz targets alike, so it reports what went wrong as text instead of asserting.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/first_generation/fast_match_finder.h"
#include "lib/first_generation/reference_match_finder.h"
#include "lib/second_generation/fast_match_finder.h"
#include "lib/second_generation/reference_match_finder.h"
#include "lib/unpack/unpack_check.h"
#include "support/coders.h"
#include "support/test_util.h"

namespace mes::testing {

// Where two streams first part, as tokens with a little context.
inline std::string FirstDifference(const std::vector<uint8_t>& reference,
                                   const std::vector<uint8_t>& fast) {
  const auto list = [](const std::vector<uint8_t>& mes) {
    std::vector<std::string> tokens;
    std::istringstream in(Tokens(mes));
    for (std::string token; in >> token;)
      tokens.push_back(token);
    return tokens;
  };
  const std::vector<std::string> a = list(reference);
  const std::vector<std::string> b = list(fast);
  size_t i = 0;
  size_t coded = 0;  // input bytes covered by the tokens before i
  for (; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    // A match reads "(position,length)"; a literal "(" is that character alone.
    const bool match = a[i].size() > 1 && a[i][0] == '(';
    coded += match ? std::stoul(a[i].substr(a[i].find(',') + 1)) : 1;
  }
  std::string out =
      "token " + std::to_string(i) + " at coding position " + std::to_string(coded) + ": reference";
  for (size_t k = i; k < a.size() && k < i + 4; ++k)
    out += " " + a[k];
  out += " / fast";
  for (size_t k = i; k < b.size() && k < i + 4; ++k)
    out += " " + b[k];
  return out;
}

// How the streams of a run are unpacked. The first generation's streams may copy what earlier
// files left in the ring, so one unpacker run takes them in order (until a file has no MES file,
// after which the unpacker's ring no longer follows the packers'); the second generation's
// streams stand alone, so each is unpacked as the first file of a run.
enum class Unpacking { kOneRun, kEachAlone };

template <typename State, typename Reference, typename Fast, Unpacking kUnpacking>
class SamePackRun {
 public:
  // Packs `file` as the next file of the run both ways and unpacks the stream. Returns "" when
  // all agrees, else what went wrong. An overflow is expected only where even the largest stream
  // of the file's size would not fit the packer's output count; then there is no MES file.
  std::string Next(std::span<const uint8_t> file) {
    const std::string where =
        "file " + std::to_string(files_++) + " (" + std::to_string(file.size()) + " bytes): ";
    CodeResult a, b;
    const std::vector<uint8_t> reference = reference_.Pack(file, &a);
    const std::vector<uint8_t> fast = fast_.Pack(file, &b);
    if (a.overflow != b.overflow) return where + "only one of the finders overflows";
    if (reference != fast) return where + FirstDifference(reference, fast);
    if (reference_.state().ring.bytes != fast_.state().ring.bytes)
      return where + "the rings differ after the file";
    if (a.overflow) {
      if (MaxPackedSize(file.size()) <= kCountLimit) return where + "overflow";
      unpacker_in_step_ = false;
      return "";
    }
    if (kUnpacking == Unpacking::kOneRun && unpacker_in_step_) {
      const HistoryRing before = inputs_ring_;
      StoreProduced(inputs_ring_, file);
      if (inputs_ring_.bytes != fast_.state().ring.bytes)
        return where + "the ring is not the file's bytes over the ring before it";
      Packer<State, Fast> started;
      started.state().ring = before;
      if (started.Pack(file) != fast) return where + "a packer started from the ring differs";
      const auto started_check =
          std::make_unique<unpack::UnpackCheck>(unpack::CheckRing::kCarriedOver);
      started_check->StartFrom(before);
      if (file.size() <= kScriptLimit && !started_check->Verify(file, fast))
        return where + "the stream fails a check started from the ring";
    }
    if (kUnpacking == Unpacking::kOneRun && !unpacker_in_step_) return "";
    // One byte of room more than the file, so that a stream that decodes to more shows.
    const std::vector<uint8_t> back = kUnpacking == Unpacking::kOneRun
                                          ? unpacker_.Unpack(reference, file.size() + 1)
                                          : Unpacker().Unpack(reference, file.size() + 1);
    if (!std::equal(back.begin(), back.end(), file.begin(), file.end()))
      return where + "the stream does not unpack to the file";
    // The programs refuse a larger file before they pack it; the check holds one script at most.
    if (file.size() <= kScriptLimit && !check_->Verify(file, fast))
      return where + "the stream fails the packer's check";
    return "";
  }

  Packer<State, Reference>& reference() { return reference_; }
  Packer<State, Fast>& fast() { return fast_; }

 private:
  using Count = std::remove_cvref_t<decltype(std::declval<State&>().writer.output_count)>;
  static constexpr uint64_t kCountLimit = std::numeric_limits<Count>::max();

  Packer<State, Reference> reference_;
  Packer<State, Fast> fast_;
  Unpacker unpacker_;
  std::unique_ptr<unpack::UnpackCheck> check_ = std::make_unique<unpack::UnpackCheck>(
      kUnpacking == Unpacking::kOneRun ? unpack::CheckRing::kCarriedOver
                                       : unpack::CheckRing::kClearedPerFile);
  bool unpacker_in_step_ = true;
  HistoryRing inputs_ring_;  // what the files so far left, worked out from their bytes
  uint32_t files_ = 0;
};

// For the fuzz targets: a failure that Next reported ends the process with its text.
inline void AbortOnFailure(const std::string& failure) {
  if (failure.empty()) return;
  std::fprintf(stderr, "%s\n", failure.c_str());
  std::abort();
}

// The first generation: one unpacker run follows the packers.
using FirstGenerationSamePack =
    SamePackRun<first_generation::PackerState, first_generation::ReferenceMatchFinder,
                first_generation::FastMatchFinder, Unpacking::kOneRun>;

// The second generation with a reference finder of the caller's choice (one that also compares
// every FindMatch call, say); each stream unpacked alone.
template <typename Reference = second_generation::ReferenceMatchFinder>
using SecondGenerationSamePack = SamePackRun<second_generation::PackerState, Reference,
                                     second_generation::FastMatchFinder, Unpacking::kEachAlone>;

}  // namespace mes::testing

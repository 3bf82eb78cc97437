// Both unpackers side by side: the fast UnpackBuffer and the bit-by-bit reference decode the same
// files as one run, each with its own state, and must give the same output, count, overflow flag,
// ring and write position, with nothing stored past the output span. Used by the differential
// tests and the fuzz target alike, so it reports what went wrong as text instead of asserting.
// Also the generators of streams that reach every kind of copy (short distances that overlap the
// bytes they produce, copies from before the stream's start, copies across ring position 0) and of
// damaged streams.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "lib/stream/bit_writer.h"
#include "lib/unpack/reference_unpacker.h"
#include "lib/unpack/unpack_buffer.h"
#include "support/inputs.h"

namespace mes::testing {

// The fast and the reference unpacker, each with its own state, carried over from file to file.
// Large (two output buffers): keep it on the heap.
class SameUnpackRun {
 public:
  // Unpacks `in` as the next file of the run both ways into spans of `capacity` bytes (at most
  // kScriptLimit). Returns "" when output, count, overflow flag, ring and write position agree
  // and nothing was stored past the span, else what differs; after a difference the fast side
  // goes on from the reference's state.
  std::string Next(std::span<const uint8_t> in, size_t capacity = kScriptLimit) {
    std::memset(fast_out_.data() + capacity, 0xA5, kGuard);
    std::memset(reference_out_.data() + capacity, 0xA5, kGuard);
    const CodeResult a = unpack::UnpackBuffer(fast_, in, std::span(fast_out_).first(capacity));
    const CodeResult b =
        unpack::ReferenceUnpackBuffer(reference_, in, std::span(reference_out_).first(capacity));
    last_ = b;
    std::string what;
    for (size_t i = capacity; i < capacity + kGuard; ++i) {
      if (fast_out_[i] != 0xA5) {
        what += "fast stored past the span at " + std::to_string(i) + "; ";
        break;
      }
    }
    if (a.count != b.count || a.overflow != b.overflow) {
      what += "fast gave " + std::to_string(a.count) + (a.overflow ? " with" : " without") +
              " overflow, reference " + std::to_string(b.count) +
              (b.overflow ? " with" : " without") + " overflow; ";
    }
    const uint32_t common = a.count < b.count ? a.count : b.count;
    if (std::memcmp(fast_out_.data(), reference_out_.data(), common) != 0) {
      uint32_t i = 0;
      while (fast_out_[i] == reference_out_[i])
        ++i;
      what += "output differs from byte " + std::to_string(i) + "; ";
    }
    if (fast_.write_position != reference_.write_position) what += "write positions differ; ";
    if (fast_.ring.bytes != reference_.ring.bytes) {
      uint32_t i = 0;
      while (fast_.ring.bytes[i] == reference_.ring.bytes[i])
        ++i;
      what += "rings differ from position " + std::to_string(i) + "; ";
    }
    if (!what.empty()) fast_ = reference_;
    return what;
  }

  // The reference's result and output of the last file.
  CodeResult last() const { return last_; }
  std::vector<uint8_t> output() const {
    return std::vector<uint8_t>(reference_out_.begin(), reference_out_.begin() + last_.count);
  }

  // Both back to the start of a run: the ring all zero.
  void Restart() {
    fast_ = unpack::UnpackerState{};
    reference_ = unpack::UnpackerState{};
  }

 private:
  // Output spans with a guard after the capacity that neither may touch.
  static constexpr size_t kGuard = 64;
  unpack::UnpackerState fast_;
  unpack::UnpackerState reference_;
  std::vector<uint8_t> fast_out_ = std::vector<uint8_t>(kScriptLimit + kGuard);
  std::vector<uint8_t> reference_out_ = std::vector<uint8_t>(kScriptLimit + kGuard);
  CodeResult last_;
};

// A stream of random tokens as a writer could put them, and beyond: mostly short distances
// (overlapping copies of every distance below 20), far ones up to 4096, copies that reach before
// the stream's start, literals, and now and then no end token or bytes after it.
inline std::vector<uint8_t> TokenSoup(Rng& rng, size_t tokens) {
  std::vector<uint8_t> buffer(tokens * 3 + 16);
  BitWriter<uint32_t> writer;
  writer.Reset(buffer);
  uint32_t produced = 0;
  const uint32_t literal_share = rng.Below(100);
  for (size_t t = 0; t < tokens; ++t) {
    if (rng.Below(100) < literal_share) {
      writer.PutLiteral(static_cast<uint8_t>(rng.Next()));
      ++produced;
      continue;
    }
    uint32_t distance;
    switch (rng.Below(4)) {
      case 0:
        distance = 1 + rng.Below(20);
        break;
      case 1:
        distance = 1 + rng.Below(64);
        break;
      case 2:
        distance = 4096 - rng.Below(20);
        break;
      default:
        distance = 1 + rng.Below(4096);
        break;
    }
    const uint32_t position = (produced + 1 - distance) & kRingMask;
    if (position == kEndPosition) continue;
    const uint32_t length = kMinMatch + rng.Below(kMaxMatch - kMinMatch + 1);
    writer.PutMatch(static_cast<uint16_t>(position), static_cast<uint8_t>(length - kLengthBias));
    produced += length;
  }
  const uint32_t ending = rng.Below(8);
  if (ending != 0) writer.PutEnd();
  std::vector<uint8_t> out(buffer.begin(), buffer.begin() + writer.output_count);
  if (ending == 1) {
    for (uint32_t i = 0, n = rng.Below(8); i < n; ++i)
      out.push_back(static_cast<uint8_t>(rng.Next()));
  }
  return out;
}

// `stream` damaged one of several ways: bits flipped, cut short, a run of bytes overwritten, or
// bytes inserted.
inline std::vector<uint8_t> Damaged(std::vector<uint8_t> stream, Rng& rng) {
  if (stream.empty()) return stream;
  switch (rng.Below(4)) {
    case 0:
      for (uint32_t i = 0, n = 1 + rng.Below(4); i < n; ++i)
        stream[rng.Below(static_cast<uint32_t>(stream.size()))] ^=
            static_cast<uint8_t>(1u << rng.Below(8));
      break;
    case 1:
      stream.resize(rng.Below(static_cast<uint32_t>(stream.size())));
      break;
    case 2: {
      const uint32_t at = rng.Below(static_cast<uint32_t>(stream.size()));
      for (uint32_t i = at; i < stream.size() && i < at + 16; ++i)
        stream[i] = static_cast<uint8_t>(rng.Next());
      break;
    }
    default: {
      const uint32_t at = rng.Below(static_cast<uint32_t>(stream.size()));
      stream.insert(stream.begin() + at, static_cast<uint8_t>(rng.Next()));
      break;
    }
  }
  return stream;
}

}  // namespace mes::testing

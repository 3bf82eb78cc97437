// The C interface's unpack with arbitrary sizes and capacities: mes_unpack gives the bit-by-bit
// reference's bytes when they fit, else the error that its header promises, writes nothing past
// `dst_capacity` (the destination is a heap block of exactly that size) and leaves the ring of a
// refused call as it was. Each input is unpacked without a context (a zero ring), then twice with
// one context, then once more with the full capacity, so that the ring that the calls before left
// is read. mes_unpack_info is held to the same reference: the size, the error, the reach into
// the ring (IsSelfContained, which reads the tokens bit by bit), the end token where the token
// reader finds one that fits the input, and the same bytes from the part of the input that it
// says the stream takes.
//
// Input: byte 0 picks the capacity and the stream, bytes 1 and 2 are its parameters, the rest is
// the stream.
//   bits 0-1  the capacity: 0 MES_SCRIPT_LIMIT; 1 bytes 1 and 2 (little-endian, 0 to 65535);
//             2 the full result's size (MES_SCRIPT_LIMIT for a result over it) less byte 1, the
//             edge of the refusal; 3 MES_SCRIPT_LIMIT and more (byte 1 times 1000 more)
//   bit 3     the context lives in memory of the caller (mes_unpack_context_init)
//   bit 4     a capacity of 0 passes NULL as the destination
//   bits 2, 5 both set: the stream is the rest of the input repeated to 99,999, 100,000 or
//             100,001 bytes (byte 1 modulo 3), the largest streams and the smallest refused
//             one; one input in four, as they take the longest
#include <mes.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "lib/stream/format.h"
#include "lib/unpack/reference_unpacker.h"
#include "lib/unpack/self_contained.h"
#include "lib/unpack/token_reader.h"
#include "lib/unpack/unpack_buffer.h"

namespace {

using mes::unpack::UnpackerState;

void Require(bool condition) {
  if (!condition) std::abort();
}

// What the reference makes of a stream after the ring `before`: the bytes over all the room that
// any script needs (one byte more, so that a stream that asks for more is seen as such), and the
// ring after it.
struct Expected {
  std::vector<uint8_t> bytes;
  bool input_too_large = false;
  bool too_large = false;
  UnpackerState after;
};

Expected Reference(const UnpackerState& before, std::span<const uint8_t> stream) {
  Expected expected;
  expected.after = before;
  if (stream.size() > MES_PACKED_LIMIT) {
    expected.input_too_large = true;
    return expected;
  }
  expected.bytes.resize(mes::kScriptLimit + 1);
  const mes::CodeResult result =
      mes::unpack::ReferenceUnpackBuffer(expected.after, stream, expected.bytes);
  expected.too_large = result.overflow || result.count > mes::kScriptLimit;
  expected.bytes.resize(expected.too_large ? 0 : result.count);
  return expected;
}

// One call of mes_unpack with `capacity` bytes of room, held to the reference; true when it
// succeeded (and the ring is then expected.after).
bool Check(mes_unpack_context* context, const Expected& expected, std::span<const uint8_t> stream,
           size_t capacity, bool null_when_empty) {
  // Exactly `capacity` bytes, so that AddressSanitizer sees a store past them.
  std::unique_ptr<uint8_t[]> dst(capacity == 0 ? nullptr : new uint8_t[capacity]);
  uint8_t empty = 0;
  uint8_t* const out = capacity == 0 && !null_when_empty ? &empty : dst.get();
  size_t size = 12345;
  const mes_status status = mes_unpack(context, stream.data(), stream.size(), out, capacity, &size);

  mes_status wanted = MES_OK;
  if (expected.input_too_large) {
    wanted = MES_ERROR_INPUT_TOO_LARGE;
  } else if (expected.too_large) {
    wanted = capacity >= MES_SCRIPT_LIMIT ? MES_ERROR_RESULT_TOO_LARGE : MES_ERROR_DST_TOO_SMALL;
  } else if (expected.bytes.size() > capacity) {
    wanted = MES_ERROR_DST_TOO_SMALL;
  }
  Require(status == wanted);
  if (status != MES_OK) {
    Require(size == 0);
    return false;
  }
  Require(size == expected.bytes.size());
  Require(size == 0 || std::memcmp(out, expected.bytes.data(), size) == 0);
  return true;
}

// mes_unpack_info held to the reference's decode from a zero ring (`expected`).
void CheckInfo(const Expected& expected, std::span<const uint8_t> stream) {
  mes_stream_info info;
  const mes_status status = mes_unpack_info(stream.data(), stream.size(), &info);
  if (expected.input_too_large || expected.too_large) {
    Require(status ==
            (expected.input_too_large ? MES_ERROR_INPUT_TOO_LARGE : MES_ERROR_RESULT_TOO_LARGE));
    Require(info.packed_size == 0 && info.unpacked_size == 0 && info.reads_ring == 0 &&
            info.ends_with_end_token == 0);
    return;
  }
  Require(status == MES_OK);
  Require(info.unpacked_size == expected.bytes.size());
  Require((info.reads_ring != 0) == !mes::unpack::IsSelfContained(stream));
  // Where the token reader meets the end token, and whether a writer's bytes hold it.
  mes::BitReader reader;
  reader.Reset(stream);
  uint64_t bit = 0;
  bool end = false;
  while (reader.HasInput()) {
    mes::unpack::Token token;
    mes::unpack::ReadToken(reader, token);
    if (token.length == mes::unpack::kEndToken) {
      end = true;
      break;
    }
    bit += token.length == 0 ? mes::kLiteralBits : mes::kMatchBits;
  }
  const bool stored = end && (bit + mes::kEndBits) / 8 <= stream.size();
  Require((info.ends_with_end_token != 0) == stored);
  Require(info.packed_size == (stored ? (bit + mes::kEndBits) / 8 : stream.size()));
  if (info.packed_size < stream.size()) {
    const Expected taken = Reference(UnpackerState{}, stream.first(info.packed_size));
    Require(taken.bytes == expected.bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const uint8_t b1 = data[1];
  const uint8_t b2 = data[2];
  std::span<const uint8_t> rest = std::span<const uint8_t>(data, size).subspan(3);

  std::vector<uint8_t> repeated;
  if ((mode & 0x24) == 0x24 && !rest.empty()) {
    repeated.resize(MES_PACKED_LIMIT - 1 + b1 % 3);
    for (size_t i = 0; i < repeated.size(); ++i)
      repeated[i] = rest[i % rest.size()];
    rest = repeated;
  }
  // The stream in a heap block of its own size, so that a read past it is seen too.
  const std::vector<uint8_t> stream(rest.begin(), rest.end());

  // The first call of a run, with or without a context, starts from a zero ring.
  const Expected first = Reference(UnpackerState{}, stream);
  size_t capacity = MES_SCRIPT_LIMIT;
  switch (mode & 3) {
    case 1:
      capacity = b1 | static_cast<size_t>(b2) << 8;
      break;
    case 2: {
      const size_t full = first.too_large ? MES_SCRIPT_LIMIT : first.bytes.size();
      capacity = full - std::min<size_t>(b1, full);
      break;
    }
    case 3:
      capacity = MES_SCRIPT_LIMIT + size_t{b1} * 1000;
      break;
  }
  const bool null_when_empty = (mode & 16) != 0;

  alignas(MES_CONTEXT_ALIGNMENT) static uint8_t memory[1 << 14];
  Require(mes_unpack_context_size() <= sizeof memory);
  mes_unpack_context* const context = (mode & 8) != 0
                                          ? mes_unpack_context_init(memory, sizeof memory)
                                          : mes_unpack_context_create();
  Require(context != nullptr);

  CheckInfo(first, stream);
  // A refused call leaves the ring as it was: the next call expects what this one did.
  Check(nullptr, first, stream, capacity, null_when_empty);
  const Expected* expected = &first;
  Expected later[2];
  for (int call = 0; call < 3; ++call) {
    if (Check(context, *expected, stream, call < 2 ? capacity : MES_SCRIPT_LIMIT,
              null_when_empty) &&
        call < 2) {
      later[call] = Reference(expected->after, stream);
      expected = &later[call];
    }
  }

  if ((mode & 8) == 0) mes_unpack_context_free(context);
  return 0;
}

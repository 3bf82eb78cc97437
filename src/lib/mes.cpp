// The C interface over the coders that the programs run: the fast unpacker, and each
// generation's Packer (packer.h): the second generation's packing loop with the fast finder and
// its smallest-stream packer, the first generation's packing loop with its ring, each with the
// check that it runs on every result.
//
// Each context is the coder's state, made once, a packer with every piece in it (WholeMemory);
// a call allocates nothing. What a call would change before it fails (the rings) is saved first
// and put back, so a refused call leaves its context as it found it.
#include "mes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>

#include "lib/first_generation/packer.h"
#include "lib/names/file_order.h"
#include "lib/second_generation/packer.h"
#include "lib/stream/format.h"
#include "lib/stream/history_ring.h"
#include "lib/unpack/stream_info.h"
#include "lib/unpack/unpack_buffer.h"

static_assert(MES_SCRIPT_LIMIT == mes::kScriptLimit && MES_PACKED_LIMIT == mes::kPackedLimit &&
                  MES_FIRST_GENERATION_LIMIT == mes::kFirstGenerationLimit,
              "the header's limits are the coders'");

struct mes_unpack_context {
  mes::unpack::UnpackerState state;
};

// The packers as the programs run them, on the caller's thread, with every piece in the context.
struct mes_pack_context {
  mes::second_generation::Packer<mes::second_generation::WholeMemory> packer;
};

struct mes_first_generation_context {
  mes::first_generation::Packer<mes::first_generation::WholeMemory> packer;
};

namespace {

using mes::CodeResult;

template <typename Context>
constexpr bool kPlainContext = std::is_trivially_destructible_v<Context> &&
                               alignof(Context) <= MES_CONTEXT_ALIGNMENT &&
                               alignof(Context) <= alignof(std::max_align_t);
static_assert(kPlainContext<mes_unpack_context> && kPlainContext<mes_pack_context> &&
                  kPlainContext<mes_first_generation_context>,
              "a context needs no destructor and fits the memory of malloc and of the callers");

template <typename Context>
Context* Create() noexcept {
  void* const memory = std::malloc(sizeof(Context));
  return memory == nullptr ? nullptr : new (memory) Context();
}

template <typename Context>
Context* Init(void* memory, size_t size) noexcept {
  if (memory == nullptr || size < sizeof(Context) ||
      reinterpret_cast<uintptr_t>(memory) % MES_CONTEXT_ALIGNMENT != 0) {
    return nullptr;
  }
  return new (memory) Context();
}

// The spans of a call, once the pointers are known to be usable.
struct Spans {
  std::span<const uint8_t> in;
  uint8_t* out = nullptr;
  size_t capacity = 0;

  // The output span for a coder whose results may not exceed `limit`.
  std::span<uint8_t> Out(uint32_t limit) const {
    return std::span<uint8_t>(out, std::min<size_t>(capacity, limit));
  }
  // Why a result did not fit the span that Out(limit) gave.
  mes_status Overflow(uint32_t limit) const {
    return capacity < limit ? MES_ERROR_DST_TOO_SMALL : MES_ERROR_RESULT_TOO_LARGE;
  }
};

// The checks that every coder call shares: the pointers (`context` is false where a needed
// context is missing), then the input's limit.
mes_status Prepare(bool context, const void* src, size_t src_size, void* dst, size_t dst_capacity,
                   size_t* dst_size, uint32_t input_limit, Spans& spans) {
  if (dst_size == nullptr) return MES_ERROR_NULL_POINTER;
  *dst_size = 0;
  if (!context || (src == nullptr && src_size != 0) || (dst == nullptr && dst_capacity != 0)) {
    return MES_ERROR_NULL_POINTER;
  }
  if (src_size > input_limit) return MES_ERROR_INPUT_TOO_LARGE;
  spans.in = std::span<const uint8_t>(static_cast<const uint8_t*>(src), src_size);
  spans.out = static_cast<uint8_t*>(dst);
  spans.capacity = dst_capacity;
  return MES_OK;
}

// A packer's result: refused when it did not fit, else checked as the programs check it.
template <typename Packer>
mes_status Finish(const Spans& spans, CodeResult result, uint32_t limit, Packer& packer,
                  size_t* dst_size) {
  if (result.overflow) return spans.Overflow(limit);
  if (!packer.Verify(spans.in, std::span<const uint8_t>(spans.out, result.count))) {
    return MES_ERROR_INTERNAL;
  }
  *dst_size = result.count;
  return MES_OK;
}

}  // namespace

extern "C" {

unsigned mes_version(void) {
  return MES_VERSION_NUMBER;
}

const char* mes_version_string(void) {
  return MES_VERSION_STRING;
}

const char* mes_error_message(int status) {
  switch (status) {
    case MES_OK:
      return "no error";
    case MES_ERROR_NULL_POINTER:
      return "a pointer that the call needs is NULL";
    case MES_ERROR_INPUT_TOO_LARGE:
      return "the input is larger than the coder takes";
    case MES_ERROR_RESULT_TOO_LARGE:
      return "the result would be larger than the coder gives";
    case MES_ERROR_DST_TOO_SMALL:
      return "the result does not fit the destination";
    case MES_ERROR_INTERNAL:
      return "internal error: a packed result does not unpack to its script";
    default:
      return "unknown status";
  }
}

// ---- Unpacking

mes_unpack_context* mes_unpack_context_create(void) {
  return Create<mes_unpack_context>();
}

void mes_unpack_context_free(mes_unpack_context* context) {
  std::free(context);
}

size_t mes_unpack_context_size(void) {
  return sizeof(mes_unpack_context);
}

mes_unpack_context* mes_unpack_context_init(void* memory, size_t size) {
  return Init<mes_unpack_context>(memory, size);
}

void mes_unpack_context_reset(mes_unpack_context* context) {
  if (context != nullptr) context->state = mes::unpack::UnpackerState{};
}

mes_status mes_unpack(mes_unpack_context* context, const void* src, size_t src_size, void* dst,
                      size_t dst_capacity, size_t* dst_size) {
  Spans spans;
  const mes_status prepared =
      Prepare(true, src, src_size, dst, dst_capacity, dst_size, mes::kPackedLimit, spans);
  if (prepared != MES_OK) return prepared;
  // Without a context, a zero ring; with one, its ring, kept as it was when the call fails.
  mes::unpack::UnpackerState state;
  if (context != nullptr) state = context->state;
  const CodeResult result =
      mes::unpack::UnpackBuffer(state, spans.in, spans.Out(mes::kScriptLimit));
  if (result.overflow) return spans.Overflow(mes::kScriptLimit);
  if (context != nullptr) context->state = state;
  *dst_size = result.count;
  return MES_OK;
}

mes_status mes_unpack_info(const void* src, size_t src_size, mes_stream_info* info) {
  if (info == nullptr) return MES_ERROR_NULL_POINTER;
  *info = mes_stream_info{};
  if (src == nullptr && src_size != 0) return MES_ERROR_NULL_POINTER;
  if (src_size > mes::kPackedLimit) return MES_ERROR_INPUT_TOO_LARGE;
  const mes::unpack::StreamInfo facts = mes::unpack::ReadStreamInfo(
      std::span<const uint8_t>(static_cast<const uint8_t*>(src), src_size), mes::kScriptLimit);
  if (facts.too_large) return MES_ERROR_RESULT_TOO_LARGE;
  info->packed_size = facts.packed_size;
  info->unpacked_size = facts.unpacked_size;
  info->reads_ring = facts.reads_ring ? 1 : 0;
  info->ends_with_end_token = facts.ends_with_end_token ? 1 : 0;
  return MES_OK;
}

// ---- File order

int mes_compare_names(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  return mes::names::CompareFileNames(std::string_view(a, std::strlen(a)),
                                      std::string_view(b, std::strlen(b)));
}

// ---- Packing

size_t mes_pack_bound(size_t src_size) {
  if (src_size > mes::kScriptLimit) return 0;
  return static_cast<size_t>(std::min<uint64_t>(mes::MaxPackedSize(src_size), mes::kPackedLimit));
}

mes_pack_context* mes_pack_context_create(void) {
  return Create<mes_pack_context>();
}

void mes_pack_context_free(mes_pack_context* context) {
  std::free(context);
}

size_t mes_pack_context_size(void) {
  return sizeof(mes_pack_context);
}

mes_pack_context* mes_pack_context_init(void* memory, size_t size) {
  return Init<mes_pack_context>(memory, size);
}

mes_status mes_pack(mes_pack_context* context, const void* src, size_t src_size, void* dst,
                    size_t dst_capacity, size_t* dst_size) {
  Spans spans;
  const mes_status prepared = Prepare(context != nullptr, src, src_size, dst, dst_capacity,
                                      dst_size, mes::kScriptLimit, spans);
  if (prepared != MES_OK) return prepared;
  const CodeResult result = context->packer.Pack(spans.in, spans.Out(mes::kPackedLimit));
  return Finish(spans, result, mes::kPackedLimit, context->packer, dst_size);
}

mes_status mes_pack_best(mes_pack_context* context, const void* src, size_t src_size, void* dst,
                         size_t dst_capacity, size_t* dst_size) {
  Spans spans;
  const mes_status prepared = Prepare(context != nullptr, src, src_size, dst, dst_capacity,
                                      dst_size, mes::kScriptLimit, spans);
  if (prepared != MES_OK) return prepared;
  const CodeResult result = context->packer.PackBest(spans.in, spans.Out(mes::kPackedLimit));
  return Finish(spans, result, mes::kPackedLimit, context->packer, dst_size);
}

mes_first_generation_context* mes_first_generation_context_create(void) {
  return Create<mes_first_generation_context>();
}

void mes_first_generation_context_free(mes_first_generation_context* context) {
  std::free(context);
}

size_t mes_first_generation_context_size(void) {
  return sizeof(mes_first_generation_context);
}

mes_first_generation_context* mes_first_generation_context_init(void* memory, size_t size) {
  return Init<mes_first_generation_context>(memory, size);
}

void mes_first_generation_context_reset(mes_first_generation_context* context) {
  if (context != nullptr) context->packer.StartFrom(mes::HistoryRing{});
}

mes_status mes_pack_first_generation(mes_first_generation_context* context, const void* src,
                                     size_t src_size, void* dst, size_t dst_capacity,
                                     size_t* dst_size) {
  Spans spans;
  const mes_status prepared = Prepare(context != nullptr, src, src_size, dst, dst_capacity,
                                      dst_size, mes::kFirstGenerationLimit, spans);
  if (prepared != MES_OK) return prepared;
  // The packing loop stores into the ring as it goes, and the finder's index is rebuilt from the
  // ring at every file: putting the ring back undoes a refused file.
  const mes::HistoryRing before = context->packer.ring();
  const CodeResult result = context->packer.Pack(spans.in, spans.Out(mes::kFirstGenerationLimit));
  const mes_status status =
      Finish(spans, result, mes::kFirstGenerationLimit, context->packer, dst_size);
  if (status != MES_OK) context->packer.StartFrom(before);
  return status;
}

}  // extern "C"

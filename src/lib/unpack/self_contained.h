// Whether a stream stands on its own or leans on the files before it in a run.
//
// A match token copies from the HistoryRing. When every byte it copies is one that its own stream
// produced earlier, the stream decodes alike whatever came before it; a match whose source lies
// before the stream's first byte copies what the earlier files of the run left in the ring (zeros
// for the first file), so the stream decodes as its writer meant only after the same files in
// the same order.
//
// A match at output count c with ring position p reads first the byte produced (c - p) mod 4096
// + 1 places back; it reaches before the start when that distance exceeds c, and its later bytes
// follow the first one at the same distance. From count 4095 on no distance exceeds the count.
#pragma once

#include <cstdint>
#include <span>

namespace mes::unpack {

// True when no match of `stream` copies from before the stream's own start. Tokens are read as
// UnpackBuffer reads them: to the end token or the end of the input.
bool IsSelfContained(std::span<const uint8_t> stream);

}  // namespace mes::unpack

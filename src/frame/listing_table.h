// ListingTable: the lines of a listing (--list), laid out as gzip -l lays out its own.
//
//       packed   unpacked   ratio source  name
//           54         48  -12.5%   self  intro.mes
//           31         60   48.3%   ring  night.mes
//           85        108   21.3%         (totals: 2 files, 1 reads the ring)
//
// A header line, one line per file and a line of totals. The sizes of the packed file and of what
// it unpacks to, the ratio (the space saved, 1 - packed / unpacked, to one decimal place; 0.0%
// for nothing unpacked, below zero where the packed file is the larger) and the source of the
// file's copies stand right-aligned in columns; the file's name comes last. The source is "self"
// for a file whose copies take only its own bytes and "ring" for one that copies what the files
// before it left in the ring: the word "ring" stands in the lines of those files and in no other
// file's line. A number too wide for its column pushes the rest of its line to the right.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mes {

std::string ListingHeader();
std::string ListingLine(uint64_t packed, uint64_t unpacked, bool self_contained,
                        std::string_view name);
std::string ListingTotals(uint64_t packed, uint64_t unpacked, uint64_t files,
                          uint64_t reading_ring);

// The space saved, as the listing shows it: "-12.5%", "0.0%", "100.0%".
std::string SpaceSaved(uint64_t packed, uint64_t unpacked);

}  // namespace mes

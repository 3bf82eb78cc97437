#include "frame/listing_table.h"

#include <cinttypes>
#include <cstdio>

namespace mes {
namespace {

// The columns: packed and unpacked size, ratio and source, each right-aligned and one blank
// after the other, then two blanks before the name.
std::string Line(std::string_view packed, std::string_view unpacked, std::string_view ratio,
                 std::string_view source, std::string_view name) {
  const auto pad = [](std::string& line, std::string_view field, size_t width) {
    if (field.size() < width) line.append(width - field.size(), ' ');
    line += field;
  };
  std::string line;
  pad(line, packed, 10);
  line += ' ';
  pad(line, unpacked, 10);
  line += ' ';
  pad(line, ratio, 7);
  line += ' ';
  pad(line, source, 6);
  line += "  ";
  line += name;
  return line;
}

}  // namespace

std::string SpaceSaved(uint64_t packed, uint64_t unpacked) {
  if (unpacked == 0) return "0.0%";
  // Tenths of a percent, rounded half away from zero, in whole numbers so that every system
  // prints the same digits. A run's sizes stay far below 2^64 / 1000 bytes: its list holds at
  // most 2^32 bytes of names, and no file is larger than a limit of about 100 KB.
  const bool negative = packed > unpacked;
  const uint64_t saved = negative ? packed - unpacked : unpacked - packed;
  const uint64_t scaled = saved * 1000;
  uint64_t tenths = scaled / unpacked;
  if (2 * (scaled % unpacked) >= unpacked) ++tenths;
  char text[64];
  std::snprintf(text, sizeof text, "%s%" PRIu64 ".%u%%", negative && tenths != 0 ? "-" : "",
                tenths / 10, static_cast<unsigned>(tenths % 10));
  return text;
}

std::string ListingHeader() {
  return Line("packed", "unpacked", "ratio", "source", "name");
}

std::string ListingLine(uint64_t packed, uint64_t unpacked, bool self_contained,
                        std::string_view name) {
  return Line(std::to_string(packed), std::to_string(unpacked), SpaceSaved(packed, unpacked),
              self_contained ? "self" : "ring", name);
}

std::string ListingTotals(uint64_t packed, uint64_t unpacked, uint64_t files,
                          uint64_t reading_ring) {
  const std::string summary = "(totals: " + std::to_string(files) +
                              (files == 1 ? " file, " : " files, ") + std::to_string(reading_ring) +
                              (reading_ring == 1 ? " reads" : " read") + " the ring)";
  return Line(std::to_string(packed), std::to_string(unpacked), SpaceSaved(packed, unpacked), "",
              summary);
}

}  // namespace mes

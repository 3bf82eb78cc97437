// ReferenceUsableMatches: BestMatchFinder's table worked out by trying every source at every
// index, the definition of its result, which the tests and the fuzz target hold the fast one to.
#pragma once

#include <cstdint>
#include <span>

#include "lib/second_generation/best_match_finder.h"

namespace mes::second_generation {

// The same table as BestMatchFinder::FindAll fills for `in`.
void ReferenceUsableMatches(std::span<const uint8_t> in, const UsableMatches& out);

}  // namespace mes::second_generation

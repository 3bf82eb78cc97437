// ZeroPages: one large state of a coder, had from the system at its first use as memory that
// starts as zero bytes (calloc), and freed with its owner.
//
// Memory that calloc has from the system is made of zero pages: none of them is backed by real
// memory before it is written. A state had this way costs nothing at a program's start and, once
// had, only the pages that its files write; a worker that never runs a mode never has its state.
// No constructor is run, so a state kept this way must start as zero bytes in every member (the
// finders and the split states say so of themselves). Where the memory cannot be had, Get() gives
// null, now and at every later call: a state too large for the memory left is not asked for again
// at every file.
#pragma once

#include <cstdlib>

namespace mes {

template <typename State>
class ZeroPages {
 public:
  constexpr ZeroPages() = default;
  ~ZeroPages() { std::free(state_); }
  ZeroPages(const ZeroPages&) = delete;
  ZeroPages& operator=(const ZeroPages&) = delete;

  // The state, had now if it was not yet; null where the memory cannot be had.
  State* Get() {
    if (state_ == nullptr && !refused_) {
      state_ = static_cast<State*>(std::calloc(1, sizeof(State)));
      refused_ = state_ == nullptr;
    }
    return state_;
  }

 private:
  State* state_ = nullptr;
  bool refused_ = false;
};

}  // namespace mes

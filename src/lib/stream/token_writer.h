// TokenWriter: a stream written fast when it is known to fit its output.
//
// BitWriter stores each byte as it completes, checks the room for every one and flags a stream
// that does not fit. When the whole stream is known to fit with 4 bytes to spare (its size is
// bounded by MaxPackedSize, or counted before), the tokens can go out faster: they are gathered
// 64 bits at a time, and after every token the next four bytes are stored whether or not they
// are complete, the pointer moving on only by the complete ones, so that no branch depends on the
// tokens. The bytes are exactly those that BitWriter writes; up to 4 bytes after them are
// overwritten.
//
// A token can also be given as a TokenCode, the 16-bit form in which a packer may keep tokens
// before it writes them: 0 for a literal token, else a match's ring position (1 to 4095, never 0)
// in the low 12 bits and its length code in the high 4.
#pragma once

#include <cstdint>

#include "lib/stream/format.h"

namespace mes {

using TokenCode = uint16_t;

constexpr TokenCode MatchCode(uint16_t position, uint32_t length) {
  return static_cast<TokenCode>(((length - kLengthBias) << kPositionBits) | position);
}
// Without a branch: whether a token is a literal is as good as random.
constexpr uint32_t TokenLength(TokenCode code) {
  const uint32_t literal = static_cast<uint32_t>(code == 0);
  return (code >> kPositionBits) + kLengthBias - literal;
}
constexpr uint16_t TokenPosition(TokenCode code) {
  return code & kRingMask;
}

class TokenWriter {
 public:
  // `buffer` has room for the whole stream and 4 bytes more.
  explicit TokenWriter(uint8_t* buffer) : start_(buffer), out_(buffer) {}

  // The low `n` bits of `value` (n at most 24), most significant first.
  void Put(uint32_t value, uint32_t n) {
    gathered_ = gathered_ << n | value;
    pending_ += n;
    const bool full = pending_ >= 32;
    pending_ -= full ? 32 : 0;
    const uint32_t word = static_cast<uint32_t>(gathered_ >> (full ? pending_ : 0));
    out_[0] = static_cast<uint8_t>(word >> 24);
    out_[1] = static_cast<uint8_t>(word >> 16);
    out_[2] = static_cast<uint8_t>(word >> 8);
    out_[3] = static_cast<uint8_t>(word);
    out_ += full ? 4 : 0;
  }

  void PutLiteral(uint8_t byte) { Put(0x100u | byte, kLiteralBits); }

  // The token of `code`; `byte` is the literal's byte when it is a literal token.
  void PutToken(TokenCode code, uint8_t byte) {
    const uint32_t literal = 0u - static_cast<uint32_t>(code == 0);  // all ones for a literal
    const uint32_t match = uint32_t{TokenPosition(code)} << kLengthCodeBits | code >> kPositionBits;
    Put(((0x100u | byte) & literal) | (match & ~literal),
        (kLiteralBits & literal) | (kMatchBits & ~literal));
  }

  // Stores what is left, the last byte filled up with 0 bits, and returns the number of bytes
  // stored since the start.
  uint32_t Flush() {
    while (pending_ >= 8) {
      pending_ -= 8;
      *out_++ = static_cast<uint8_t>(gathered_ >> pending_);
    }
    if (pending_ != 0) *out_++ = static_cast<uint8_t>(gathered_ << (8 - pending_));
    pending_ = 0;
    return static_cast<uint32_t>(out_ - start_);
  }

  // Writes the end token, stores the complete bytes and returns the stream's size in bytes (the
  // bits of the end token that do not complete a byte are dropped).
  uint32_t Finish() {
    Put(0, kEndBits);
    while (pending_ >= 8) {
      pending_ -= 8;
      *out_++ = static_cast<uint8_t>(gathered_ >> pending_);
    }
    return static_cast<uint32_t>(out_ - start_);
  }

 private:
  uint8_t* start_;
  uint8_t* out_;
  uint64_t gathered_ = 0;  // the low `pending_` bits are not stored yet
  uint32_t pending_ = 0;
};

}  // namespace mes

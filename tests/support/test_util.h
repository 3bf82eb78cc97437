// Small helpers shared by the tests: hex notation for byte strings, a stream builder on top of the
// BitWriter, and generators of test inputs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lib/stream/bit_writer.h"

namespace mes::testing {

// "b0 d8 ac" -> {0xb0, 0xd8, 0xac}; blanks are ignored.
inline std::vector<uint8_t> Bytes(std::string_view hex) {
  std::vector<uint8_t> out;
  int nibbles = 0;
  unsigned value = 0;
  for (char c : hex) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      continue;
    value = value * 16 + static_cast<unsigned>(digit);
    if (++nibbles == 2) {
      out.push_back(static_cast<uint8_t>(value));
      nibbles = 0;
      value = 0;
    }
  }
  return out;
}

inline std::vector<uint8_t> Text(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i == 0 ? "%02x" : " %02x", bytes[i]);
    out += buf;
  }
  return out;
}

// Writes tokens with the BitWriter into a growing byte vector.
class StreamBuilder {
 public:
  StreamBuilder() : buffer_(1 << 20) { writer_.Reset(buffer_); }
  StreamBuilder& Literal(uint8_t byte) {
    writer_.PutLiteral(byte);
    return *this;
  }
  StreamBuilder& Match(uint16_t position, uint32_t length) {
    writer_.PutMatch(position, static_cast<uint8_t>(length - 2));
    return *this;
  }
  std::vector<uint8_t> End() {
    writer_.PutEnd();
    return std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + writer_.output_count);
  }

 private:
  std::vector<uint8_t> buffer_;
  BitWriter<uint32_t> writer_;
};

// The stream of `script` in literal tokens alone.
inline std::vector<uint8_t> LiteralStream(const std::vector<uint8_t>& script) {
  StreamBuilder builder;
  for (uint8_t b : script)
    builder.Literal(b);
  return builder.End();
}

}  // namespace mes::testing

#include "lib/unpack/token_reader.h"

namespace mes::testing {

// The tokens of a stream as text: a printable literal as its character, any other as <hex>,
// a match as (position,length), the end token as "end". Reads the stream as the unpacker does.
inline std::string Tokens(const std::vector<uint8_t>& mes) {
  BitReader reader;
  reader.Reset(mes);
  std::string out;
  while (reader.HasInput()) {
    unpack::Token token;
    unpack::ReadToken(reader, token);
    if (!out.empty()) out += ' ';
    if (token.length == unpack::kEndToken) {
      out += "end";
      break;
    }
    if (token.length == 0) {
      if (token.value > 32 && token.value < 127) {
        out += static_cast<char>(token.value);
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "<%02x>", token.value);
        out += buf;
      }
    } else {
      char buf[24];
      std::snprintf(buf, sizeof buf, "(%u,%u)", unsigned{token.value}, unsigned{token.length});
      out += buf;
    }
  }
  return out;
}

}  // namespace mes::testing

// SplitParse: the greedy parse of one file, worked out in pieces on several threads, with exactly
// the tokens of the parse made from the front to the back.
//
// Both packers code greedily: the token at a coding position depends only on that position and
// the bytes (the input, and for the first generation the ring as the file found it), never on
// how the parse got there. So a parse may start anywhere: from a position where the true parse
// also has a token start on, it makes the true tokens. The file is cut into pieces at multiples of
// 64 positions, and every piece is parsed at once on its own thread from its first position to the
// first token start at or past its end (phase 1), marking its token starts in a bitmap. Then every
// piece goes on past its end until it reaches a position that the next pieces' phase 1 marked
// (phase 2): from there on, the later piece's tokens are the true ones. Greedy parses of the same
// bytes meet again after a few tokens, usually within a few dozen bytes, so phase 2 is short.
//
// The merge walks the pieces in order: the tokens of piece 0, up to where it met a later piece,
// then that piece's tokens from the token that starts there on, and so on. A piece that has not met
// a later one within kMargin bytes past its end (long repeats coded by 17-byte matches in another
// phase, say) stops; the merge then goes on parsing itself from there, until it meets a marked
// position or the end. The result is always the parse from the front, whatever the bytes; only
// the time depends on them, and at worst it is that of one parse from the front.
//
// SplitPackBuffer writes the stream without a merge on one thread where every piece met the next:
// the links of that chain know their tokens' bits, so the stream's size is known before a byte of
// it is written, and where it fits the output each link writes its own tokens at its bit offset in
// the stream at once, into bytes of its own, and the calling thread only joins the bytes that two
// links share. (Not only where the largest stream of the file's size would fit: a 100,000-byte
// file may pack into 112,500 bytes at most, more than a MES file holds, yet nearly always packs
// into far fewer; there it takes more than two links, which pay for their staging bytes.) It
// records the joins (StreamPoints), which the check before commit uses to decode the stream in
// stretches at once.
//
// Tokens are kept as TokenCodes (token_writer.h). Each piece needs a parser of its own (its match
// finder's index covers the piece and the 4096 bytes before it), a list of its tokens, staging
// bytes and its words of the bitmap. All of it is fixed arrays in SplitState, owned by the
// packer; nothing is allocated. Every member of SplitState starts as zero bytes, so that a packer
// can have it as zero pages that no file too short to split touches (zero_pages.h).
//
// The pieces run on anything that runs a task for every piece at once (PieceRunner below): the
// library does not know threads, the program hands it its pool. A piece keeps all it needs in its
// own state, never in the thread's, so it does not matter which thread runs it: the pool's
// workers take the pieces as they come free, the calling thread among them.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <span>

#include "lib/stream/bit_writer.h"
#include "lib/stream/format.h"
#include "lib/stream/history_ring.h"
#include "lib/stream/token_writer.h"

namespace mes {

// Prepare(in, from, to) readies the parser to code the positions from `from` to `to` - 1 of
// `in`; Next(in, p) returns the token that the parse from the front makes at p, when it has a
// token start there. Coding the positions before kCheapUntil costs about a quarter of the others.
template <typename Parser>
concept PieceParser = requires(Parser parser, std::span<const uint8_t> in, uint32_t p) {
  parser.Prepare(in, p, p);
  { parser.Next(in, p) } -> std::same_as<TokenCode>;
  { Parser::kCheapUntil } -> std::convertible_to<uint32_t>;
};

// Anything that runs task(i) for every i below `pieces` and returns when all have returned, and
// says how many workers run them at once: the most pieces that a split takes.
template <typename Pool>
concept PieceRunner = requires(Pool pool, uint32_t pieces, void (*task)(uint32_t)) {
  pool.Run(pieces, task);
  { pool.workers() } -> std::convertible_to<uint32_t>;
};

template <PieceParser Parser, uint32_t kMaxPieces, uint32_t kCapacity>
struct SplitState {
  // Pieces are at least this long (and the file is not split when they would be shorter): each
  // one indexes 4096 bytes before it, which should cost less than the piece itself.
  static constexpr uint32_t kMinPiece = 2048;
  // How far past its end a piece looks for a later piece's token start.
  static constexpr uint32_t kMargin = 1024;

  struct Piece {
    Parser parser;
    uint32_t start = 0;  // phase 1 codes from start to end - 1
    uint32_t end = 0;
    uint32_t stop = 0;   // the position after its last token
    bool met = false;    // stop is a token start that a later piece marked
    uint32_t count = 0;  // tokens
    uint32_t bits = 0;   // bits of all its tokens
    std::array<TokenCode, kCapacity> tokens{};
    // Where its tokens go in a stream written piece by piece: from token `first_token` on, at bit
    // `bit_offset` of the stream; `staged` holds them from the byte of that bit on, and
    // `staged_count` bytes of it are in use.
    uint32_t first_token = 0;
    uint32_t bit_offset = 0;
    uint32_t staged_count = 0;
    std::array<uint8_t, MaxPackedSize(kCapacity) + 8> staged{};
  };
  std::array<Piece, kMaxPieces> pieces;
  // Bit p: a piece's phase 1 has a token start at p. Piece i owns the words of its positions.
  std::array<uint64_t, kCapacity / 64 + 1> starts{};
  // Where the stream that SplitPack wrote last was joined from its pieces: the start of the stream
  // and of every further link, `links` of them (0 when it was not written piece by piece).
  uint32_t links = 0;
  std::array<StreamPoint, kMaxPieces> points{};

  bool Marked(uint32_t p) const { return (starts[p / 64] >> (p % 64)) & 1; }
};

namespace split_parse_detail {

constexpr uint32_t TokenBits(TokenCode code) {
  return kMatchBits - (kMatchBits - kLiteralBits) * static_cast<uint32_t>(code == 0);
}

// Phases 1 and 2 over the pieces, when the file is long enough to split; returns the number of
// pieces (1: not split, nothing done).
template <typename Parser, uint32_t kMaxPieces, uint32_t kCapacity, PieceRunner Pool>
uint32_t ParsePieces(SplitState<Parser, kMaxPieces, kCapacity>& state, Pool& pool,
                     std::span<const uint8_t> in, uint32_t first) {
  using State = SplitState<Parser, kMaxPieces, kCapacity>;
  const uint32_t size = static_cast<uint32_t>(in.size());
  const uint32_t most = std::clamp<uint32_t>(static_cast<uint32_t>(pool.workers()), 1, kMaxPieces);
  const uint32_t pieces = std::clamp<uint32_t>((size - first) / State::kMinPiece, 1, most);
  if (pieces == 1) return 1;

  // Piece i codes from its start to its end, cut at multiples of 64 so that every piece costs
  // about as much: positions before Parser::kCheapUntil count a quarter (the second generation
  // runs only its repeat check there), the others one. Piece 0 runs on the calling thread, which
  // also does the file's reading and writing.
  const uint64_t cheap_end = std::clamp<uint64_t>(Parser::kCheapUntil, first, size);
  const uint64_t cheap_cost = cheap_end - first;  // in quarters
  const uint64_t total = cheap_cost + 4 * (size - cheap_end);
  const auto position_at = [&](uint64_t cost) {
    return cost <= cheap_cost ? first + cost : cheap_end + (cost - cheap_cost) / 4;
  };
  for (uint32_t i = 0; i < pieces; ++i) {
    typename State::Piece& piece = state.pieces[i];
    piece.start = i == 0 ? first : state.pieces[i - 1].end;
    piece.end = i + 1 == pieces
                    ? size
                    : static_cast<uint32_t>(position_at(total * (i + 1) / pieces)) & ~63u;
    piece.count = 0;
    piece.bits = 0;
    piece.met = false;
  }

  const auto set_start = [&state](uint32_t p) { state.starts[p / 64] |= uint64_t{1} << (p % 64); };
  auto phase1 = [&](uint32_t i) {
    typename State::Piece& piece = state.pieces[i];
    std::fill(state.starts.begin() + piece.start / 64, state.starts.begin() + (piece.end + 63) / 64,
              0);
    piece.parser.Prepare(in, piece.start, std::min(size, piece.end + State::kMargin));
    uint32_t p = piece.start;
    uint32_t bits = 0;
    while (p < piece.end) {
      const TokenCode code = piece.parser.Next(in, p);
      piece.tokens[piece.count++] = code;
      bits += TokenBits(code);
      set_start(p);
      p += TokenLength(code);
    }
    piece.stop = p;
    piece.bits = bits;
  };
  pool.Run(pieces, phase1);

  auto phase2 = [&](uint32_t i) {
    typename State::Piece& piece = state.pieces[i];
    const uint32_t room = std::min(size, piece.end + State::kMargin);
    uint32_t p = piece.stop;
    while (p < size) {
      if (state.Marked(p)) {
        piece.met = true;
        break;
      }
      if (p >= room) break;
      const TokenCode code = piece.parser.Next(in, p);
      piece.tokens[piece.count++] = code;
      piece.bits += TokenBits(code);
      p += TokenLength(code);
    }
    piece.stop = p;
  };
  pool.Run(pieces - 1, phase2);  // the last piece ends at the end of the input
  return pieces;
}

// The piece that holds the marked position p, and the index of its token there.
template <typename State>
uint32_t PieceAt(const State& state, uint32_t p) {
  uint32_t i = 0;
  while (state.pieces[i].end <= p)
    ++i;
  return i;
}

template <typename Piece>
uint32_t TokenAt(const Piece& piece, uint32_t p) {
  uint32_t k = 0;
  for (uint32_t q = piece.start; q < p; ++k)
    q += TokenLength(piece.tokens[k]);
  return k;
}

// The parse on this thread with piece 0's parser, from p to the end of the input or, with
// `to_mark`, to the first position that a piece marked; returns where it stopped.
template <typename Parser, uint32_t kMaxPieces, uint32_t kCapacity, typename Emit>
uint32_t ParseOn(SplitState<Parser, kMaxPieces, kCapacity>& state, std::span<const uint8_t> in,
                 uint32_t p, bool to_mark, Emit& emit) {
  const uint32_t size = static_cast<uint32_t>(in.size());
  Parser& parser = state.pieces[0].parser;
  parser.Prepare(in, p, size);
  while (p < size && !(to_mark && state.Marked(p))) {
    const TokenCode code = parser.Next(in, p);
    emit(p, code);
    p += TokenLength(code);
  }
  return p;
}

// Calls emit(p, code) for the tokens from `first` on, in order, after ParsePieces made `pieces`
// pieces: on this thread when it did not split the file, else piece i's tokens from its token k on,
// which are the true ones, in turn.
template <typename Parser, uint32_t kMaxPieces, uint32_t kCapacity, typename Emit>
void EmitInOrder(SplitState<Parser, kMaxPieces, kCapacity>& state, std::span<const uint8_t> in,
                 uint32_t first, uint32_t pieces, Emit&& emit) {
  const uint32_t size = static_cast<uint32_t>(in.size());
  if (pieces == 1) {
    ParseOn(state, in, first, false, emit);
    return;
  }
  uint32_t i = 0;
  uint32_t k = 0;
  uint32_t p = first;
  for (;;) {
    auto& piece = state.pieces[i];
    for (; k < piece.count; ++k) {
      emit(p, piece.tokens[k]);
      p += TokenLength(piece.tokens[k]);
    }
    // A piece that gave up past its end: the parse goes on here until it meets a marked position.
    if (p < size && !piece.met) p = ParseOn(state, in, p, true, emit);
    if (p >= size) return;
    i = PieceAt(state, p);
    k = TokenAt(state.pieces[i], p);
  }
}

}  // namespace split_parse_detail

// Calls emit(p, code) for the tokens of the greedy parse of `in` from coding position `first`
// to its end, in order, with the parse split into at most pool.workers() pieces run by `pool`. `in`
// holds at most kCapacity bytes.
template <typename Parser, uint32_t kMaxPieces, uint32_t kCapacity, PieceRunner Pool, typename Emit>
void SplitParse(SplitState<Parser, kMaxPieces, kCapacity>& state, Pool& pool,
                std::span<const uint8_t> in, uint32_t first, Emit&& emit) {
  if (first >= in.size()) return;
  const uint32_t pieces = split_parse_detail::ParsePieces(state, pool, in, first);
  split_parse_detail::EmitInOrder(state, in, first, pieces, emit);
}

namespace split_parse_detail {

// The pieces whose tokens make the stream of `in` after ParsePieces made `pieces` of them (the
// links of the chain, in order, into `chain`), each given its first token and the bit where it
// starts in the stream; returns the number of links, or 0 where a piece did not meet the next
// (or the file was not split), and sets `end_bit` to the bit of the end token.
template <typename Parser, uint32_t kMaxPieces, uint32_t kCapacity>
uint32_t ChainOf(SplitState<Parser, kMaxPieces, kCapacity>& state, uint32_t size, uint32_t pieces,
                 uint32_t (&chain)[kMaxPieces], uint32_t& end_bit) {
  if (pieces == 1) return 0;
  uint32_t links = 0;
  uint32_t bit = kLiteralBits;  // where the next link starts: after byte 0's literal
  uint32_t i = 0;
  uint32_t k = 0;
  for (;;) {
    auto& piece = state.pieces[i];
    uint32_t skipped = 0;
    for (uint32_t j = 0; j < k; ++j)
      skipped += TokenBits(piece.tokens[j]);
    piece.first_token = k;
    piece.bit_offset = bit;
    bit += piece.bits - skipped;
    chain[links++] = i;
    if (piece.stop >= size) break;
    if (!piece.met) return 0;
    i = PieceAt(state, piece.stop);
    k = TokenAt(state.pieces[i], piece.stop);
  }
  end_bit = bit;
  return links;
}

// Writes the stream of the `links` links of `chain` into `out`, which has room for the whole
// stream, and returns its size in bytes: every link writes its tokens at once into its staging
// bytes and stores the bytes that it alone fills straight into `out`; this thread joins the bytes
// that two links share and records the joins in state.points. Nothing is stored past the stream.
template <typename Parser, uint32_t kMaxPieces, uint32_t kCapacity, PieceRunner Pool>
uint32_t WriteChain(SplitState<Parser, kMaxPieces, kCapacity>& state, Pool& pool,
                    std::span<const uint8_t> in, const uint32_t (&chain)[kMaxPieces],
                    uint32_t links, uint32_t end_bit, uint8_t* out) {
  auto write = [&](uint32_t link) {
    auto& piece = state.pieces[chain[link]];
    TokenWriter writer(piece.staged.data());
    writer.Put(0, piece.bit_offset % 8);
    uint32_t p = link == 0 ? 1 : state.pieces[chain[link - 1]].stop;
    for (uint32_t k = piece.first_token; k < piece.count; ++k) {
      const TokenCode code = piece.tokens[k];
      writer.PutToken(code, in[p]);
      p += TokenLength(code);
    }
    piece.staged_count = writer.Flush();
    if (piece.staged_count > 2) {
      std::copy(piece.staged.begin() + 1, piece.staged.begin() + piece.staged_count - 1,
                out + piece.bit_offset / 8 + 1);
    }
  };
  pool.Run(links, write);
  state.links = links;
  state.points[0] = StreamPoint{};
  for (uint32_t link = 1; link < links; ++link) {
    state.points[link] =
        StreamPoint{state.pieces[chain[link]].bit_offset, state.pieces[chain[link - 1]].stop};
  }

  // The first and last byte of every link may be shared with its neighbour: cleared, then joined.
  for (uint32_t link = 0; link < links; ++link) {
    const auto& piece = state.pieces[chain[link]];
    out[piece.bit_offset / 8] = 0;
    out[piece.bit_offset / 8 + piece.staged_count - 1] = 0;
  }
  out[0] = static_cast<uint8_t>(0x80 | in[0] >> 1);
  out[1] = static_cast<uint8_t>(in[0] << 7);
  for (uint32_t link = 0; link < links; ++link) {
    const auto& piece = state.pieces[chain[link]];
    out[piece.bit_offset / 8] |= piece.staged[0];
    if (piece.staged_count > 1) {
      out[piece.bit_offset / 8 + piece.staged_count - 1] |= piece.staged[piece.staged_count - 1];
    }
  }
  // The end token's 17 bits are 0; of them, only those that complete a byte are stored. The last
  // link's bytes end at or before that: ceil(end_bit / 8) <= (end_bit + 17) / 8.
  const auto& last = state.pieces[chain[links - 1]];
  const uint32_t stored = last.bit_offset / 8 + last.staged_count;
  const uint32_t count = (end_bit + kEndBits) / 8;
  std::fill(out + stored, out + std::max(stored, count), 0);
  return count;
}

}  // namespace split_parse_detail

// Packs `in` (at least 2 bytes, at most kCapacity) as the packing loop of either generation does
// and returns what it returns: a literal token for byte 0, the tokens of the greedy parse from
// coding position 1 on, split as SplitParse splits it, and the end token. Where every piece met
// the next and the stream fits `out`, the pieces also write their own tokens at once, each at the
// bit where it starts in the stream, and this thread only joins the bytes they share (the joins
// are kept in state.points, state.links of them). Else the tokens go out in order on this thread,
// through a TokenWriter when the largest stream of the input's size fits `out` with 4 bytes to
// spare, else through `writer`, which flags a stream that does not fit (state.links is 0 then).
// `ring` is left as the packing loop leaves it.
template <typename Parser, uint32_t kMaxPieces, uint32_t kCapacity, PieceRunner Pool,
          typename Count>
CodeResult SplitPackBuffer(SplitState<Parser, kMaxPieces, kCapacity>& state, Pool& pool,
                           BitWriter<Count>& writer, HistoryRing& ring, std::span<const uint8_t> in,
                           std::span<uint8_t> out) {
  using namespace split_parse_detail;
  const uint32_t size = static_cast<uint32_t>(in.size());
  writer.Reset(out);
  state.links = 0;
  const uint32_t pieces = ParsePieces(state, pool, in, 1);
  uint32_t chain[kMaxPieces];
  uint32_t end_bit = 0;
  const uint32_t links = ChainOf(state, size, pieces, chain, end_bit);
  CodeResult result;
  // Where the largest stream would not fit, a chain of two links is written in order: the second
  // thread often is not running yet, and the links' staging bytes alone then cost more than the
  // write (on two processors, 0.44 ms against 0.18 for the 100,000-byte file).
  const bool largest_fits = MaxPackedSize(size) + 4 <= writer.capacity;
  if (links != 0 && (end_bit + kEndBits) / 8 <= writer.capacity && (largest_fits || links > 2)) {
    // The stream's size is known before it is written: the same bytes as the writer's, no
    // overflow.
    result.count = WriteChain(state, pool, in, chain, links, end_bit, out.data());
  } else if (largest_fits) {
    TokenWriter fast(out.data());
    fast.PutLiteral(in[0]);
    EmitInOrder(state, in, 1, pieces,
                [&](uint32_t p, TokenCode code) { fast.PutToken(code, in[p]); });
    result.count = fast.Finish();
  } else {
    writer.PutLiteral(in[0]);
    EmitInOrder(state, in, 1, pieces, [&](uint32_t p, TokenCode code) {
      if (code == 0) {
        writer.PutLiteral(in[p]);
      } else {
        writer.PutMatch(TokenPosition(code), static_cast<uint8_t>(code >> kPositionBits));
      }
    });
    writer.PutEnd();
    result = CodeResult{writer.output_count, writer.overflow};
  }
  StoreProduced(ring, in);
  return result;
}

}  // namespace mes

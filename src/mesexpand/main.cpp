// mesexpand: every MES file that a mask matches unpacked into a script file beside it, the ring
// carried from file to file (Carry::kResults: a stream may copy what the scripts before it
// left); with --list, a line per file and nothing written.
#include "frame/coder.h"
#include "frame/run_tool.h"
#include "frame/tool_settings.h"
#include "lib/unpack/unpack_buffer.h"
#include "mes.h"

namespace {

class MesexpandCoder final : public mes::Coder {
 public:
  mes::CodeResult Code(std::span<const uint8_t> in, std::span<uint8_t> out) override {
    const mes::CodeResult result = mes::unpack::UnpackBuffer(state_, in, out);
    overflowed_ = result.overflow;
    return result;
  }
  // Told by the library's mes_unpack_info, as any tool over libmes is told it; a stream that it
  // refuses (one that asks for too much) fails in Code whatever the ring.
  bool SelfContained(std::span<const uint8_t> in) override {
    mes_stream_info info;
    return mes_unpack_info(in.data(), in.size(), &info) != MES_OK || info.reads_ring == 0;
  }
  // The decode that just ran saw every match that reached before the stream's start, as
  // mes_unpack_info does (the stream-info tests hold the two to one answer): neither a stream
  // decoded ahead nor a listed one is read a second time to be told it. One that overflowed
  // fails whatever the ring, as one that the library refuses.
  bool CodedSelfContained(std::span<const uint8_t> in) override {
    if (in.size() > mes::kPackedLimit) return SelfContained(in);
    return overflowed_ || !state_.read_ring;
  }
  void StartFrom(const mes::HistoryRing& ring) override { state_.ring = ring; }

 private:
  mes::unpack::UnpackerState state_;
  bool overflowed_ = false;
};

// Global like the packers' coders: the ring carries over from file to file.
MesexpandCoder coder;

}  // namespace

int main(int argc, char** argv) {
  return mes::RunTool(mes::kMesexpandSettings, argc, argv, coder, mes::MakeCoder<MesexpandCoder>);
}

#include "common/tool_settings.h"

namespace mes {

// Six blanks stand between "Quilmora" and "KEB".
const ToolSettings kMescomp2Settings{
    "mescomp2", "MES crypt packer for Quilmora      KEB", "*.scr", true, "mes", "packs", 105004,
    100000};

// 16-bit coding position and output count: 65535 bytes on both sides.
const ToolSettings kMescompSettings{
    "mescomp", "MES crypt packer for Quilmora      KEB", "*.scr", false, "mes", "packs", 65535,
    65535};

// The input holds every MES file a packer can write (mescomp2 writes up to 100000 bytes); the
// output holds every script file a packer can read.
const ToolSettings kMesexpandSettings{"mesexpand", "MES crypt unpacker for Quilmora      KEB",
                                      "*.mes",     true,
                                      "scr",       "unpacks",
                                      100000,      105004};

}  // namespace mes

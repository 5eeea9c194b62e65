// Part of codec_adapter.h.
// The codec's answers from a code's structure: which code keeps a segment
// through a number of losses, and whether a set of blocks rebuilds it.
#include "codec/tessera_v2.h"
#include "engine/io/error.h"
#include "engine/io/text_format.h"
#include "engine/ops/codec_adapter.h"

namespace dulo::wh {

bool codeSurvivingLosses(std::uint64_t messageBytes, std::uint32_t blockBytes,
                         std::uint32_t recoveryBlocks, std::uint32_t losses,
                         std::uint8_t* descriptorOut) {
  init();
  std::uint32_t written = 0;
  const TesseraV2Result_t code = tessera_v2_descriptor_for_losses(
      messageBytes, static_cast<std::int32_t>(blockBytes), recoveryBlocks, losses, descriptorOut,
      kDescriptorBytes, &written);
  if (code == TesseraV2_Success) return true;
  if (code == TesseraV2_BadSeed) return false;
  if (code == TesseraV2_OOM) {
    throw Error("out of memory in the Tessera encoder (reduce --threads or --segment)");
  }
  throw Error(format("Tessera loss check: %s (%d)", tessera_v2_result_string(code),
                     static_cast<int>(code)));
}

bool rebuilds(const std::uint8_t* descriptor, const std::uint32_t* ids, std::uint32_t count) {
  init();
  const TesseraV2Result_t code =
      tessera_v2_blocks_decodable(descriptor, kDescriptorBytes, ids, count);
  if (code == TesseraV2_OOM) throw Error("out of memory in the Tessera decoder (reduce --threads)");
  // A descriptor the decoder refuses rebuilds nothing, as the repair's
  // decoder would find.
  return code == TesseraV2_Success;
}

}  // namespace dulo::wh

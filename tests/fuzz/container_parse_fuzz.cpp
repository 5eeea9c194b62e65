// libFuzzer target for the container reader: any input must end in a clean
// Error, in "no container", or in a container whose segments stay inside
// the bounds the rest of the engine relies on and cover the protected data
// exactly, in order (a two-byte last segment may reach one byte back).
//
// An input whose first byte is odd is resealed before it is parsed (entry
// CRCs, head CRC, SHA-256 and trail CRC recomputed where the trail's fields
// make that possible), so the fuzzer also reaches the checks that lie behind
// the checksums.
//
// With DULO_FUZZ_SEEDS naming a directory, sound containers built by the
// container writers are put there before the fuzzer reads its corpus.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/checksum/crc32.h"
#include "engine/checksum/sha256.h"
#include "engine/container/container.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/little_endian.h"
#include "support/container_image.h"

namespace {

int g_fd = -1;
std::string g_path;

void reseal(std::vector<uint8_t>& c) {
  using dulo::getU32;
  using dulo::getU64;
  using dulo::putU32;
  if (c.size() < dulo::Container::kMinBytes) return;
  uint8_t* trail = c.data() + c.size() - 88;
  const uint64_t table = getU64(trail);
  const uint64_t index = getU64(trail + 8);
  const uint64_t count = getU32(trail + 32);
  const uint64_t size = c.size() - 88;
  putU32(c.data() + 60, dulo::crc32(c.data(), 60, 0));
  if (table <= size && index <= size && table <= index && count <= (index - table) / 48) {
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t* e = c.data() + table + 48 * i;
      putU32(e + 44, dulo::crc32(e, 44, 0));
    }
    dulo::Sha256 sha;
    sha.reset();
    sha.update(c.data(), 64);
    sha.update(c.data() + table, index - table);
    sha.update(c.data() + index, size - index);
    sha.finish(trail + 40);
  }
  putU32(trail + 72, dulo::crc32(trail, 72, 0));
}

void writeSeed(const std::string& path, char flag, const std::vector<uint8_t>& container) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.put(flag);
  out.write(reinterpret_cast<const char*>(container.data()), std::streamsize(container.size()));
}

void writeSeeds(const std::string& dir) {
  using dulo::test::ContainerImage;
  const ContainerImage two({'a', 'b'}, {{0, 2, 1, 3}});
  const auto data = dulo::test::patternVector(2500, 1);
  const ContainerImage three(data, dulo::test::planSegments(2500, 1024, 128, 10));
  writeSeed(dir + "/two-byte", 0, two.bytes);
  writeSeed(dir + "/two-byte-resealed", 1, two.bytes);
  writeSeed(dir + "/three-segments", 0, three.bytes);
  writeSeed(dir + "/three-segments-resealed", 1, three.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // libFuzzer calls this before it reads the corpus directories.
  if (const char* seeds = std::getenv("DULO_FUZZ_SEEDS")) writeSeeds(seeds);
  g_fd = memfd_create("container", 0);
  if (g_fd < 0) std::abort();
  g_path = "/proc/self/fd/" + std::to_string(g_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (data[0] & 1) reseal(bytes);
  if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) {
    std::abort();
  }
  dulo::File file;
  file.open(g_path, dulo::File::Mode::Read);
  dulo::Container c;
  try {
    if (!dulo::Container::parse(file, bytes.size(), c)) return 0;
  } catch (const dulo::Error&) {
    return 0;
  }
  uint64_t coveredEnd = 0;
  for (const dulo::Segment& s : c.segments) {
    const bool last = &s == &c.segments.back();
    const bool follows = s.offset == coveredEnd ||
                         (last && s.length == 2 && coveredEnd != 0 && s.offset + 1 == coveredEnd);
    if (!follows) std::abort();
    coveredEnd = s.offset + s.length;
    const bool sound = s.dataBlocks >= 2 && s.dataBlocks <= 64000 && s.blockSize != 0 &&
                       s.blockSize < (1u << 31) && s.offset + s.length <= c.fileSize &&
                       s.firstCrc + s.dataBlocks + s.recoveryBlocks <= c.crcs.size() &&
                       s.recoveryOffset + uint64_t{s.recoveryBlocks} * s.blockSize <= c.length;
    if (!sound) std::abort();
  }
  if (coveredEnd != c.fileSize) std::abort();
  return 0;
}

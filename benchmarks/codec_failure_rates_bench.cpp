// How often a set of exactly N, N + 1 and N + 2 blocks of a segment fails to
// rebuild it, for N = 2, 3, 7, 16, 64 and 1000 blocks at levels 5 and 50:
// with the code the encoder makes on its own (what create wrote before it
// checked small segments) and with the code create makes now (for up to 16
// blocks the first systematic attempt that survives the promised losses,
// R - 2, or R for two blocks). The sets are drawn from the segment's N + R
// blocks, all of them where there are at most 2048, else at random, for a
// spread of block sizes (every one from 1 to 4096 for two blocks); each is
// judged by the decoder's own solve over its ids, which decides as a decode
// of the blocks does. One iteration prints the table; it measures the code,
// not the speed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

#include "codec/common/tessera.h"
#include "codec/tessera_v2.h"

namespace {

constexpr uint32_t kLargestBlock = 4096;
constexpr uint64_t kEverySetUpTo = 2048;
constexpr uint32_t kCheckedBlocks = 16;

struct Shape {
  uint32_t blockCount;
  uint32_t blockSizes;        // drawn from 1..4096 (all of them when 4096)
  uint32_t setsPerBlockSize;  // when the sets are too many to take all
};

const Shape kShapes[] = {
    {2, 4096, 0}, {3, 512, 64}, {7, 512, 64}, {16, 256, 80}, {64, 64, 200}, {1000, 32, 100},
};

uint64_t choose(uint32_t n, uint32_t k) {
  uint64_t c = 1;
  for (uint32_t i = 1; i <= k; ++i) {
    c = c * (n - k + i) / i;
    if (c > kEverySetUpTo) return kEverySetUpTo + 1;
  }
  return c;
}

// The sets of `take` of `total` ids in increasing order: every one, or
// `random` ones.
std::vector<std::vector<uint32_t>> setsOf(uint32_t total, uint32_t take, uint32_t random,
                                          std::mt19937& draw) {
  std::vector<std::vector<uint32_t>> sets;
  if (choose(total, take) <= kEverySetUpTo) {
    std::vector<bool> pick(total, false);
    std::fill(pick.begin(), pick.begin() + take, true);
    do {
      std::vector<uint32_t> ids;
      for (uint32_t i = 0; i < total; ++i) {
        if (pick[i]) ids.push_back(i);
      }
      sets.push_back(ids);
    } while (std::prev_permutation(pick.begin(), pick.end()));
    return sets;
  }
  std::vector<uint32_t> all(total);
  std::iota(all.begin(), all.end(), 0u);
  for (uint32_t s = 0; s < random; ++s) {
    std::shuffle(all.begin(), all.end(), draw);
    std::vector<uint32_t> ids(all.begin(), all.begin() + take);
    std::sort(ids.begin(), ids.end());
    sets.push_back(ids);
  }
  return sets;
}

// The descriptor the encoder writes on its own for N blocks of `blockBytes`.
bool ownDescriptor(uint32_t blockCount, uint32_t blockBytes, uint8_t* descriptor) {
  const std::vector<uint8_t> message(uint64_t{blockCount} * blockBytes, 0);
  uint32_t written = 0;
  tessera_v2::Codec* handle = nullptr;
  const bool made =
      tessera_v2_encoder_create(message.data(), message.size(), static_cast<int32_t>(blockBytes),
                                descriptor, 32, &written, &handle) == TesseraV2_Success;
  tessera_v2_free(handle);
  return made;
}

struct Cell {
  uint64_t sets = 0;
  uint64_t before = 0;
  uint64_t after = 0;
};

bool fails(const uint8_t* descriptor, const std::vector<uint32_t>& ids) {
  return tessera_v2_blocks_decodable(descriptor, 32, ids.data(),
                                     static_cast<uint32_t>(ids.size())) != TesseraV2_Success;
}

void PrintRates(benchmark::State& state) {
  const auto level = static_cast<uint32_t>(state.range(0));
  if (tessera_init_(2) != Tessera_Success) {
    state.SkipWithError("the codec does not start");
    return;
  }
  for (auto _ : state) {
    std::printf("\nlevel %u: failed sets before -> after, out of the sets per cell\n", level);
    std::printf("%6s %4s %6s | %-26s | %-26s | %-26s\n", "N", "R", "sizes", "N blocks",
                "N + 1 blocks", "N + 2 blocks");
    for (const Shape& shape : kShapes) {
      const uint32_t n = shape.blockCount;
      const uint32_t r = (n * level + 99) / 100 + 2;
      std::mt19937 draw(n * 100 + level);
      Cell cells[3];
      for (uint32_t s = 0; s < shape.blockSizes; ++s) {
        const uint32_t blockBytes =
            shape.blockSizes == kLargestBlock ? s + 1 : 1 + draw() % kLargestBlock;
        uint8_t own[32];
        uint8_t made[32];
        if (!ownDescriptor(n, blockBytes, own)) {
          state.SkipWithError("the encoder refused a shape");
          return;
        }
        std::copy(own, own + 32, made);
        uint32_t written = 0;
        if (n <= kCheckedBlocks &&
            tessera_v2_descriptor_for_losses(
                uint64_t{n} * blockBytes, static_cast<int32_t>(blockBytes), r, n == 2 ? r : r - 2,
                made, 32, &written) != TesseraV2_Success) {
          state.SkipWithError("no code keeps the promise");
          return;
        }
        // A code create keeps answers alike for both.
        const bool same = std::equal(own, own + 32, made);
        for (uint32_t extra = 0; extra < 3; ++extra) {
          for (const std::vector<uint32_t>& ids :
               setsOf(n + r, n + extra, shape.setsPerBlockSize, draw)) {
            ++cells[extra].sets;
            const bool before = fails(own, ids);
            cells[extra].before += before ? 1 : 0;
            cells[extra].after += (same ? before : fails(made, ids)) ? 1 : 0;
          }
        }
      }
      std::printf("%6u %4u %6u", n, r, shape.blockSizes);
      for (const Cell& cell : cells) {
        char text[64];
        std::snprintf(text, sizeof text, "%llu -> %llu of %llu",
                      static_cast<unsigned long long>(cell.before),
                      static_cast<unsigned long long>(cell.after),
                      static_cast<unsigned long long>(cell.sets));
        std::printf(" | %-26s", text);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
}

BENCHMARK(PrintRates)->Arg(5)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

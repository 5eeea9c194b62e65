// Sample files for the benchmarks that time whole programs: random bytes that
// no compression or deduplication can shortcut, the same on every run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// Writes `bytes` bytes of xorshift output to `path`, replacing it.
inline void writeRandomFile(const std::string& path, std::size_t bytes) {
  std::vector<unsigned char> chunk(1 << 20);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  FILE* f = std::fopen(path.c_str(), "wb");
  for (std::size_t done = 0; f != nullptr && done < bytes; done += chunk.size()) {
    for (auto& byte : chunk) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      byte = static_cast<unsigned char>(state);
    }
    std::fwrite(chunk.data(), 1, std::min(chunk.size(), bytes - done), f);
  }
  if (f != nullptr) std::fclose(f);
}

}  // namespace bench

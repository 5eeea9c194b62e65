// Sample files for the benchmarks that time whole files: pseudo-random bytes
// (xorshift), which no tool can compress or skip. Call from one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dulo::bench {

// Writes `bytes` pseudo-random bytes to `path`, replacing it; false when the
// file cannot be written whole.
inline bool writeRandomFile(const std::string& path, std::uint64_t bytes) {
  std::vector<unsigned char> chunk(1 << 20);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = true;
  for (std::uint64_t done = 0; ok && done < bytes; done += chunk.size()) {
    for (auto& byte : chunk) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      byte = static_cast<unsigned char>(state);
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), bytes - done));
    ok = std::fwrite(chunk.data(), 1, n, f) == n;
  }
  return std::fclose(f) == 0 && ok;
}

}  // namespace dulo::bench

// The resident-set figures of this process, for benchmarks that report the
// peak memory one run adds (Linux only; elsewhere every figure is unknown).
// Any thread may call these; a reset affects the whole process.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace bench_memory {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), 0 where unknown.
inline uint64_t StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) return std::stoull(line.substr(length + 1));
    }
    return 0;
}

// Restarts VmHWM from the current resident set; false where the kernel
// does not offer that.
inline bool ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

}  // namespace bench_memory

// Text formatters for messages and reports. They keep no state; any thread may
// call them.
#pragma once

#include <cstdint>
#include <string>

namespace dulo {

// printf-style formatting into a new string ("%llu" wants an unsigned long
// long, so 64-bit counts are cast). A format that fails gives an empty string.
// On Windows the formatting is mingw's C99 one (%zu included), not the system
// runtime's, so the checks follow the GNU rules there too.
#ifdef _WIN32
std::string format(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
#endif

// A byte count for people: "1023 B" below 1024, otherwise one decimal in the
// first of KB, MB, GB, TB, PB (powers of 1024) that keeps the value below 1024,
// PB at most ("1.5 KB", "4096.0 PB").
std::string humanSize(std::uint64_t bytes);

// A duration: "12.3 s".
std::string seconds(double value);

}  // namespace dulo

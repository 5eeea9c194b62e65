/*
 * Builds message texts through one printf-style function that measures first and then writes.
 */
#include "engine/io/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace dulo {

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list measure;
  // Reading a va_list uses it up, so the measuring pass gets its own copy.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  std::string out;
  if (length > 0) {
    // One byte more for the terminating null that vsnprintf writes, cut off again below.
    out.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<std::size_t>(length));
  }
  va_end(args);
  return out;
}

std::string humanSize(std::uint64_t bytes) {
  if (bytes < 1024) return format("%llu B", static_cast<unsigned long long>(bytes));
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  for (;; ++unit) {
    value /= 1024.0;
    // 3145728 becomes 3072, then 3.0 with unit at 1, giving "3.0 MB".
    if (value < 1024.0 || unit + 1 == std::size(kUnits)) break;
  }
  return format("%.1f %s", value, kUnits[unit]);
}

std::string seconds(double value) { return format("%.1f s", value); }

}  // namespace dulo

// Part of sysinfo.h.
// POSIX (Linux) body of the system facts.
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>

#include "engine/io/sysinfo.h"

namespace dulo::sysinfo {

namespace {

// The kernel's own estimate of memory that can be had without swapping, which
// counts reclaimable caches that "free" does not. Lines are at most 255 bytes;
// a longer one is read in pieces, which cannot match the key by accident
// because the key is looked for only at the start of a line.
bool memAvailableFromProcMeminfo(std::uint64_t& bytes) {
  std::FILE* file = std::fopen("/proc/meminfo", "re");
  if (file == nullptr) return false;
  char line[256];
  bool atLineStart = true;
  bool found = false;
  while (!found && std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long kib = 0;
    if (atLineStart && std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      bytes = static_cast<std::uint64_t>(kib) * 1024;
      found = true;
    }
    std::size_t length = 0;
    while (line[length] != '\0') ++length;
    atLineStart = length > 0 && line[length - 1] == '\n';
  }
  std::fclose(file);
  return found;
}

}  // namespace

void physicalMemory(std::uint64_t& total, std::uint64_t& available) {
  total = 0;
  available = 0;
  struct ::sysinfo info {};
  if (::sysinfo(&info) == 0) {
    total = static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
    available = static_cast<std::uint64_t>(info.freeram) * info.mem_unit;
  }
  std::uint64_t fromKernel = 0;
  if (memAvailableFromProcMeminfo(fromKernel)) available = fromKernel;
}

std::uint64_t peakRss() {
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  // Linux counts ru_maxrss in KiB.
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

const char* arch() { return "x86-64"; }

const char* os() { return "Linux"; }

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace dulo::sysinfo

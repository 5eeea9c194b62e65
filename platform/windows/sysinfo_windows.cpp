// Part of sysinfo.h.
// Windows body of the system facts.
#include <windows.h>
// Only after <windows.h>, whose declarations it needs.
#include <psapi.h>

#include <io.h>

#include <cstdio>

#include "engine/io/sysinfo.h"

namespace dulo::sysinfo {

void physicalMemory(std::uint64_t& total, std::uint64_t& available) {
  total = 0;
  available = 0;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) {
    total = status.ullTotalPhys;
    available = status.ullAvailPhys;
  }
}

std::uint64_t peakRss() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

const char* arch() { return "x86-64"; }

const char* os() { return "Windows"; }

bool stdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

}  // namespace dulo::sysinfo

// Facts about the machine and the process, for thread planning, reports and
// the bench. They keep no state and never fail: what cannot be read is 0.
// Any thread may call them.
#pragma once

#include <cstdint>

namespace dulo::sysinfo {

// Hardware threads; at least 1.
unsigned cores();

// Total and available physical memory in bytes; both 0 when unknown.
void physicalMemory(std::uint64_t& total, std::uint64_t& available);

// The process's peak resident set in bytes; 0 when unknown.
std::uint64_t peakRss();

const char* arch();  // "x86-64"
const char* os();    // "Linux" or "Windows"

bool stdoutIsTerminal();

}  // namespace dulo::sysinfo

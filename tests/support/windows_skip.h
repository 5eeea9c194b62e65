// A test of what only POSIX systems have (permission bits, symbolic links,
// FIFOs, signals, advisory locks, resource limits), or of what Wine cannot
// show, stays listed on Windows and is skipped there with its reason.
#pragma once

#include <gtest/gtest.h>

// KIND is TEST or TEST_F, as the test it stands in for.
#define DULO_WINDOWS_SKIP(KIND, SUITE, NAME, REASON) \
  KIND(SUITE, NAME) { GTEST_SKIP() << "not on Windows: " REASON; }

#ifdef _WIN32
#include <windows.h>

namespace dulo::test {

// Wine answers a few calls differently from Windows (CopyFileExW never calls
// its progress routine, the memory figures read 0); those checks are skipped
// there with the reason.
inline bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace dulo::test
#endif

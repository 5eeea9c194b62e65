// The case protocol of the self-test and its groups of cases, for the frame
// that runs them in order (selftest.cpp). Not for use outside the self-test.
//
// Protocol of one case: count it (before any file is named), name its files
// and list them for cleanup, run its body, print "  %-38s %s  %s" (name, "ok  "
// or "FAIL", note) and flush, count a failure, delete the listed files.
//
// Threads: the self-test's thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "commands/selftest.h"

namespace dulo::detail {

// What a case body builds as it goes.
struct CaseRun {
  std::string note;                  // appended to by the body
  std::vector<std::string> cleanup;  // deleted when the case ends, errors ignored
};

// Runs one case under the protocol. A standard exception thrown by the body
// fails the case: its message goes after ", FAILED: " (or "FAILED: " when the
// note is still empty). Throws Cancelled, before counting the case, when the
// cancel flag is already set.
void caseProtocol(Ctx& ctx, const std::string& name, const std::function<void(CaseRun&)>& body);

// A case without files whose body returns its note.
void crcCase(Ctx& ctx, const std::string& name, const std::function<std::string()>& body);

// The CRC-32 routines the checksum cases check: crc32Variants, or the list a
// test injected.
std::vector<Crc32Variant> crcKernels(const Ctx& ctx);

// The groups, in the order the self-test runs them.
void runCrcCases(Ctx& ctx);
void runShaCases(Ctx& ctx);
void runOptionCases(Ctx& ctx);
void runScrubCase(Ctx& ctx);
void runDonateCase(Ctx& ctx);
void runExplicitRecoveryCase(Ctx& ctx);
void runTableCases(Ctx& ctx);

}  // namespace dulo::detail

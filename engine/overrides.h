// The environment variables that switch the program to another path: the
// portable CRC-32 or SHA-256 routine in place of the processor's, and plain
// reads in place of the rolling CRC-32 in the moved-data search. They exist
// for tests and bug reports; the processor features themselves are detected
// in galois/cpu_features.h.
//
// Each variable takes only the values listed here; unset or empty means the
// default path. A front end calls checkOverrides before any work, so a value
// it does not know is refused rather than silently ignored; the readers below
// then never see one (unchecked, they take it as the default).
//
// Threads: any thread; the variables are read, never written.
#pragma once

namespace dulo {

inline constexpr const char* kCrc32Override = "DULO_CRC32";     // "scalar"
inline constexpr const char* kSha256Override = "DULO_SHA256";   // "scalar"
inline constexpr const char* kNoRollOverride = "DULO_NO_ROLL";  // "1" (plain reads) or "0"

// Throws UsageError naming the first variable with an unknown value, the
// value and the values it takes.
void checkOverrides();

// Whether the variable `name` is set to exactly `value`.
bool overrideIs(const char* name, const char* value);

}  // namespace dulo

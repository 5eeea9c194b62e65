// Every field of an Options record flattened into one text, so that two
// records built from the same arguments can be compared in one step and a
// mismatch can be shown to a person. The self-test's option round trips are
// its one user.
//
// Pure; any thread may call it.
#pragma once

#include <string>

#include "commands/options.h"

namespace dulo {

// Texts, then the numbers, the --from list, thirteen flag digits and the
// further files, separated by "|", "," and ";". Texts are not escaped: a
// separator inside a value is not told apart from a boundary, which is enough
// for comparing records parsed from the same arguments.
std::string fingerprint(const Options& options);

}  // namespace dulo

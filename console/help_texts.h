// The help texts of the console program: the general help and one block per
// command, the program's own user documentation of its command line, options,
// defaults and exit codes.
//
// Pure; any thread may render them.
#pragma once

#include <string>
#include <string_view>

namespace dulo {

// What the texts show about this build and this machine.
struct HelpFacts {
  std::string version;        // the program version, kVersion
  std::string os;             // sysinfo::os()
  std::string arch;           // sysinfo::arch()
  std::string sha256Routine;  // sha256Implementation()
};

// The help for a topic, ending with one line break: the block of the command the
// topic names (aliases included: "rec-create", "sha256", ...), or the general
// help for the empty topic and for any word without a block of its own
// ("version", "help", unknown words).
std::string helpText(std::string_view topic, const HelpFacts& facts);

}  // namespace dulo

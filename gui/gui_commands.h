// The six commands the desktop window offers, in the order of its command
// choice, with the label and the one-line description it shows for each.
#pragma once

#include <array>

#include "commands/options.h"

namespace dulo {

struct GuiCommand {
  Cmd cmd;
  const char* label;
  const char* description;
};

inline constexpr std::array<GuiCommand, 6> COMMANDS{{
    {Cmd::Create, "Create recovery data", "Write <file>.recovery beside each file."},
    {Cmd::Verify, "Verify", "Check every block of a file against its recovery data."},
    {Cmd::Repair, "Repair", "Rebuild whatever is damaged or missing."},
    {Cmd::Scrub, "Check recovery data", "Check the recovery data itself - the file is not needed."},
    {Cmd::Hash, "SHA-256", "Hash a file, or write and check a .sha256 sidecar."},
    {Cmd::Info, "Info", "Show what a container protects and how."},
}};

}  // namespace dulo

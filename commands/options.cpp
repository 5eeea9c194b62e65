/*
 * Maps command words to Cmd values and back, and turns raw Options fields into the units used for
 * work. A negative level, segment or block means "not given" and gets its default here, so read
 * those settings through these functions and not from the fields.
 */
#include "commands/options.h"

namespace dulo {
namespace {

struct CommandWord {
  std::string_view word;
  Cmd cmd;
};

// The rec- forms are the names of the older command-line tool; they exist only
// for the three commands it had.
constexpr CommandWord kCommandWords[] = {
    {"create", Cmd::Create},     {"rec-create", Cmd::Create}, {"verify", Cmd::Verify},
    {"rec-verify", Cmd::Verify}, {"repair", Cmd::Repair},     {"rec-repair", Cmd::Repair},
    {"hash", Cmd::Hash},         {"sha256", Cmd::Hash},       {"info", Cmd::Info},
    {"scrub", Cmd::Scrub},       {"selftest", Cmd::SelfTest}, {"bench", Cmd::Bench},
    {"version", Cmd::Version},   {"help", Cmd::Help},
};

constexpr std::uint64_t kMiB = 1048576;

}  // namespace

Cmd commandOf(std::string_view word) {
  for (const CommandWord& entry : kCommandWords) {
    if (entry.word == word) return entry.cmd;
  }
  // An unknown word gives None instead of an error; the caller decides what that means.
  return Cmd::None;
}

const char* commandName(Cmd cmd) {
  switch (cmd) {
    case Cmd::Create: return "create";
    case Cmd::Verify: return "verify";
    case Cmd::Repair: return "repair";
    case Cmd::Hash: return "hash";
    case Cmd::Info: return "info";
    case Cmd::Scrub: return "scrub";
    case Cmd::SelfTest: return "selftest";
    case Cmd::Bench: return "bench";
    case Cmd::Version: return "version";
    case Cmd::Help: return "help";
    default: return "";
  }
}

bool isRunnableCommand(std::string_view word) {
  // Aliases count too, since "sha256" first becomes Cmd::Hash.
  return (bits(commandOf(word)) & kRunnableCommands) != 0;
}

std::uint32_t level(const Options& options) {
  return options.level < 0 ? kDefaultLevel : static_cast<std::uint32_t>(options.level);
}

// Multiplied in 64 bits: the field is only 32 bits wide on Windows.
std::uint64_t segmentBytes(const Options& options) {
  // The maximum of 2000 MiB gives 2097152000 bytes.
  return options.segment < 0 ? 256 * kMiB : static_cast<std::uint64_t>(options.segment) * kMiB;
}

std::uint32_t blockBytes(const Options& options) {
  // 0 stands for an automatic block size. The largest argument, 1048576 KiB, gives 2^30 and fits.
  return options.block < 0 ? 0u : static_cast<std::uint32_t>(static_cast<std::uint64_t>(options.block) * 1024);
}

// An unset budget stays 0.
std::uint64_t memoryBudget(const Options& options) { return options.memory * kMiB; }

}  // namespace dulo

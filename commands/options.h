// Options: the whole of one request to dulo - the command word, the input file,
// further files and one field per option of the option table - and the command
// words with their bits.
//
// An Options record is a plain value: the parser, the GUI's options pane and the
// self-test build it, the command runner and the renderer read it. Any thread may
// use its own record; the functions here keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dulo {

// One command as a single bit, or (only as an option row's mask) several bits.
// The six processing commands are the low six bits.
enum class Cmd : std::uint32_t {
  None = 0,
  Create = 1,
  Verify = 2,
  Repair = 4,
  Hash = 8,
  Info = 16,
  Scrub = 32,
  SelfTest = 64,
  Bench = 128,
  Version = 256,
  Help = 512,
};

constexpr std::uint32_t bits(Cmd cmd) { return static_cast<std::uint32_t>(cmd); }

// Masks for option rows: Cmd::Create | Cmd::Verify is the mask 3.
constexpr std::uint32_t operator|(Cmd a, Cmd b) { return bits(a) | bits(b); }
constexpr std::uint32_t operator|(std::uint32_t mask, Cmd b) { return mask | bits(b); }

// The processing commands: the ones the command runner dispatches.
inline constexpr std::uint32_t kRunnableCommands = 0x3f;

// A default-constructed record holds the unset value of every field, which is
// also where the parser starts from.
struct Options {
  std::string command;             // as typed: an alias stays an alias
  std::string input;               // for "help", the topic
  std::vector<std::string> files;  // further positional arguments, in order
  std::string output;              // --output: a folder (create, hash) or a file (repair)
  std::string recovery;            // --recovery
  std::int32_t level = -1;         // --level, percent; -1 not given
  long segment = -1;               // --segment, MiB; -1 not given
  long block = -1;                 // --block, KiB; -1 automatic
  std::int32_t threads = 0;        // --threads; 0 automatic
  std::uint64_t memory = 0;        // --memory, MiB; 0 automatic
  std::uint64_t size = 1024;       // --size, MiB (bench)
  std::string dir;                 // --dir
  std::int64_t shift = 0;          // --shift, bytes
  bool shiftSet = false;           // a given shift of 0 still counts as given
  bool noPad = false;
  bool noGapScan = false;
  bool exhaustive = false;
  std::vector<std::string> from;   // --from, in the order given
  bool force = false;
  bool inPlace = false;
  bool noBackup = false;
  bool quiet = false;
  bool segments = false;
  bool keep = false;
  bool verbose = false;
  bool sha256 = false;
  bool write = false;
  bool check = false;
};

// The bit of a command word, aliases included ("rec-create", "sha256", ...),
// compared exactly and case-sensitively; any other word gives Cmd::None.
Cmd commandOf(std::string_view word);

// The canonical word of a single command; empty for Cmd::None and for any
// combination of bits. Never null.
const char* commandName(Cmd cmd);

// Whether the word names one of the six commands the runner dispatches
// (create, verify, repair, hash, info, scrub), aliases included.
bool isRunnableCommand(std::string_view word);

// The redundancy level, in percent, when --level is not given.
inline constexpr std::uint32_t kDefaultLevel = 5;

// The option values with their defaults applied.
std::uint32_t level(const Options& options);         // percent; 5 when not given
std::uint64_t segmentBytes(const Options& options);  // 256 MiB when not given
std::uint32_t blockBytes(const Options& options);    // 0 (automatic) when not given
std::uint64_t memoryBudget(const Options& options);  // 0 means automatic

}  // namespace dulo

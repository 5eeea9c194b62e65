/*
 * Builds the option rows once and hands out the same table for the life of the process. Each row
 * gets its accessor from a field maker, which captures a pointer to a member of Options and wraps
 * it in three closures: set, isSet and format. The closures hold no Options object, only the
 * member pointer, so one table serves any number of Options objects, each passed in at the call.
 * Text flows in through set and back out through format, and isSet tells whether there is anything
 * to write out.
 */
#include "commands/option_table.h"

#include <cstdlib>

namespace dulo {
namespace {

// The field makers: each builds the accessor of one field of Options.

Accessor flagField(bool Options::*field) {
  // The three closures fill Accessor by position: set, isSet, format. A flag can only be switched
  // on through set, whatever the text says, so clearing one means writing the field directly or
  // starting from a fresh Options. The field is its own "given" mark, and format has no argument
  // text to return.
  return {
      [field](Options& options, const std::string&) { options.*field = true; },
      [field](const Options& options) { return options.*field; },
      [](const Options&) { return std::string(); },
  };
}

// T is deduced from both arguments, so the unset value must have exactly the field's type: -1L for
// a long field, std::uint64_t{0} for a 64-bit unsigned one. A plain -1 for a long field does not
// compile. The unset value must also equal what a fresh Options holds, or an untouched field would
// read as set.
template <typename T>
Accessor numField(T Options::*field, T unset) {
  // For level, set with "10" stores 10, isSet compares 10 with -1 and gives true, and format
  // returns "10". Where the unset value lies below the row's minimum, as 0 does for threads, no
  // valid argument can be mistaken for it. The size row differs: its unset value 1024 is within
  // its range, so a given 1024 reads as not set, while format still returns "1024".
  return {
      [field](Options& options, const std::string& text) {
        // With no end pointer, bad text goes unnoticed here: "abc" stores 0 and "12x" stores 12.
        // An overflowing number is clamped to the 64-bit limit and the cast may then cut it down
        // further. Text within the row's range survives the cast even in a 32-bit field, since the
        // largest maximum of the rows built with this maker is 1073741824, or 2^30.
        options.*field = static_cast<T>(std::strtoll(text.c_str(), nullptr, 10));
      },
      [field, unset](const Options& options) { return options.*field != unset; },
      [field](const Options& options) { return std::to_string(options.*field); },
  };
}

// For a single text value. Setting replaces what was there, so after "a" and then "b" the field
// holds "b".
Accessor textField(std::string Options::*field) {
  // Emptiness is the unset mark, so setting an empty text leaves the option reading as not given.
  return {
      [field](Options& options, const std::string& text) { options.*field = text; },
      [field](const Options& options) { return !(options.*field).empty(); },
      [field](const Options& options) { return options.*field; },
  };
}

// For a repeatable option. Setting adds to the field instead of replacing it: "a" and then "b"
// leave both, in that order. Applying arguments to an Options that already has entries therefore
// extends its list.
Accessor listField(std::vector<std::string> Options::*field) {
  // Only set and isSet cover the whole list; format gives one element, so code that needs every
  // entry has to read the field itself.
  return {
      [field](Options& options, const std::string& text) { (options.*field).push_back(text); },
      [field](const Options& options) { return !(options.*field).empty(); },
      [field](const Options& options) {
        // front() on an empty vector is undefined; the test lets format be called without asking
        // isSet first.
        return (options.*field).empty() ? std::string() : (options.*field).front();
      },
  };
}

// The shift reads its "given" flag, not its value: a given shift of 0 is set.
Accessor shiftField() {
  // The number rows mark "not given" with 0 or -1, but both are legal shifts, so numField does not
  // fit here. Setting "0" stores 0 and raises the flag; isSet then gives true and format returns
  // "0".
  return {
      [](Options& options, const std::string& text) {
        // strtoll takes a leading minus, so "-16" stores -16, which the help text describes as
        // extra bytes before the file.
        options.shift = std::strtoll(text.c_str(), nullptr, 10);
        // Both fields must change together: with the shift alone, isSet would stay false and
        // checkExhaustive would not see the conflict.
        options.shiftSet = true;
      },
      [](const Options& options) { return options.shiftSet; },
      [](const Options& options) { return std::to_string(options.shift); },
  };
}

// Level is the one row with a real GUI default, the 5 that its help text names.
constexpr std::int64_t kNoGuiDefault = -1;
// The typed 1 matters, since shifting a 32-bit int by 60 is undefined. At 2^60 the limit leaves
// room below the 64-bit maximum: adding two values of this size gives 2^61, which still fits.
constexpr std::int64_t kShiftLimit = std::int64_t{1} << 60;

// Designated initializers must follow the order in which OptionDef declares its fields. A field
// left out becomes zero, and a guiDefault of 0 is not negative, so it would count as a real
// default. The output and recovery options have two rows each because their argument kind and
// texts depend on the command.
std::vector<OptionDef> buildTable() {
  using K = ArgKind;
  // Ranges are in the unit the user types, not in bytes, and they keep the later conversions from
  // overflowing: the memory maximum of 2^30 MiB is 2^50 bytes, and the block maximum of 2^20 KiB
  // is 2^30 bytes, which fits 32 bits. A row for a single command passes it through bits() to get
  // the mask.
  return {
      {.name = "level", .shortName = 'l', .kind = K::Number, .commands = Cmd::Create | Cmd::Bench,
       .min = 1, .max = 50, .placeholder = "<1-50>", .label = "Redundancy level (%)",
       .help = "redundancy in percent of the file size (default: 5)", .advanced = false,
       .access = numField(&Options::level, -1), .guiDefault = 5, .hiddenInPane = false},
      {.name = "segment", .shortName = 's', .kind = K::Number, .commands = Cmd::Create | Cmd::Bench,
       .min = 1, .max = 2000, .placeholder = "<MiB>", .label = "Segment size (MiB)",
       .help = "segment size cap (default: 256)", .advanced = true,
       .access = numField(&Options::segment, -1L), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "block", .shortName = 'b', .kind = K::Number, .commands = Cmd::Create | Cmd::Bench,
       .min = 1, .max = 1048576, .placeholder = "<KiB>", .label = "Block size (KiB)",
       .help = "block size (default: automatic from the segment size)", .advanced = true,
       .access = numField(&Options::block, -1L), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "threads", .shortName = 't', .kind = K::Number,
       .commands = Cmd::Create | Cmd::Verify | Cmd::Repair | Cmd::Scrub | Cmd::Bench,
       .min = 1, .max = 64, .placeholder = "<1-64>", .label = "Worker threads",
       .help = "worker threads (default: automatic)", .advanced = true,
       .access = numField(&Options::threads, 0), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "memory", .shortName = 'm', .kind = K::Number,
       .commands = Cmd::Create | Cmd::Repair | Cmd::Bench,
       .min = 1, .max = 1073741824, .placeholder = "<MiB>", .label = "Memory budget (MiB)",
       .help = "RAM the parallel path may use (default: half of the physical RAM)", .advanced = true,
       .access = numField(&Options::memory, std::uint64_t{0}), .guiDefault = kNoGuiDefault,
       .hiddenInPane = false},
      {.name = "output", .shortName = 'o', .kind = K::Directory, .commands = Cmd::Create | Cmd::Hash,
       .min = 0, .max = 0, .placeholder = "<dir>", .label = "Write into folder",
       .help = "where to write the result (default: next to the file)", .advanced = false,
       .access = textField(&Options::output), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "output", .shortName = 'o', .kind = K::SaveFile, .commands = bits(Cmd::Repair),
       .min = 0, .max = 0, .placeholder = "<file>", .label = "Write repaired copy to",
       .help = "write the repaired copy here and leave the damaged file untouched", .advanced = false,
       .access = textField(&Options::output), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "recovery", .shortName = 'r', .kind = K::SaveFile, .commands = bits(Cmd::Create),
       .min = 0, .max = 0, .placeholder = "<file>", .label = "Recovery file to write",
       .help = "write the recovery data to this file instead of <file>.recovery beside the file",
       .advanced = false, .access = textField(&Options::recovery), .guiDefault = kNoGuiDefault,
       .hiddenInPane = true},
      {.name = "recovery", .shortName = 'r', .kind = K::OpenFile,
       .commands = Cmd::Verify | Cmd::Repair | Cmd::Info | Cmd::Scrub,
       .min = 0, .max = 0, .placeholder = "<file>", .label = "Recovery file",
       .help = "the recovery data to use when it is not <file>.recovery beside the file",
       .advanced = false, .access = textField(&Options::recovery), .guiDefault = kNoGuiDefault,
       .hiddenInPane = true},
      {.name = "from", .shortName = 0, .kind = K::FileList, .commands = bits(Cmd::Repair),
       .min = 0, .max = 0, .placeholder = "<file>", .label = "Other damaged copies",
       .help = "another damaged copy of the same file; good blocks are taken from it first (repeatable)",
       .advanced = false, .access = listField(&Options::from), .guiDefault = kNoGuiDefault,
       .hiddenInPane = false},
      {.name = "shift", .shortName = 0, .kind = K::Number, .commands = Cmd::Verify | Cmd::Repair,
       .min = -kShiftLimit, .max = kShiftLimit, .placeholder = "<bytes>",
       .label = "Alignment shift (bytes)",
       .help = "bytes missing from the start of the file (negative: extra bytes before it)",
       .advanced = true, .access = shiftField(), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "no-gap-scan", .shortName = 0, .kind = K::Flag, .commands = Cmd::Verify | Cmd::Repair,
       .min = 0, .max = 0, .placeholder = "", .label = "Do not search for cut-out data",
       .help = "do not search for data cut out of the middle", .advanced = true,
       .access = flagField(&Options::noGapScan), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "exhaustive", .shortName = 0, .kind = K::Flag,
       .commands = Cmd::Verify | Cmd::Repair | Cmd::Info,
       .min = 0, .max = 0, .placeholder = "", .label = "Exhaustive search (can take days)",
       .help = "lift every limit on the search for moved data: no time limit, the whole file as the "
               "range - for irreplaceable data, and it can run for days",
       .advanced = true, .access = flagField(&Options::exhaustive), .guiDefault = kNoGuiDefault,
       .hiddenInPane = false},
      {.name = "no-pad", .shortName = 0, .kind = K::Flag, .commands = bits(Cmd::Repair),
       .min = 0, .max = 0, .placeholder = "", .label = "Do not rebuild a missing start or end",
       .help = "do not rebuild a missing start or end; fail instead", .advanced = true,
       .access = flagField(&Options::noPad), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "in-place", .shortName = 0, .kind = K::Flag, .commands = bits(Cmd::Repair),
       .min = 0, .max = 0, .placeholder = "", .label = "Patch in place (no backup copy)",
       .help = "patch the damaged file directly - no copy, no .damaged backup", .advanced = true,
       .access = flagField(&Options::inPlace), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "no-backup", .shortName = 0, .kind = K::Flag, .commands = bits(Cmd::Repair),
       .min = 0, .max = 0, .placeholder = "", .label = "Delete the .damaged original when done",
       .help = "delete the .damaged original once the repaired file verifies", .advanced = true,
       .access = flagField(&Options::noBackup), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "force", .shortName = 'f', .kind = K::Flag, .commands = Cmd::Verify | Cmd::Repair,
       .min = 0, .max = 0, .placeholder = "", .label = "Ignore a file-name mismatch",
       .help = "proceed even when the recovery file was made for another file name", .advanced = true,
       .access = flagField(&Options::force), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "sha256", .shortName = 0, .kind = K::Flag, .commands = Cmd::Create | Cmd::Verify,
       .min = 0, .max = 0, .placeholder = "", .label = "Also compute SHA-256",
       .help = "also print the file's SHA-256 when it is done", .advanced = false,
       .access = flagField(&Options::sha256), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "segments", .shortName = 0, .kind = K::Flag, .commands = Cmd::Info | Cmd::Scrub,
       .min = 0, .max = 0, .placeholder = "", .label = "List every segment",
       .help = "list every segment (offset, blocks, recovery blocks, seed attempt)", .advanced = false,
       .access = flagField(&Options::segments), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "write", .shortName = 'w', .kind = K::Flag, .commands = bits(Cmd::Hash),
       .min = 0, .max = 0, .placeholder = "", .label = "Write a .sha256 sidecar",
       .help = "also write <file>.sha256 beside each file", .advanced = false,
       .access = flagField(&Options::write), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "check", .shortName = 'c', .kind = K::Flag, .commands = bits(Cmd::Hash),
       .min = 0, .max = 0, .placeholder = "", .label = "Check against .sha256",
       .help = "check each file against its .sha256 instead of printing a digest", .advanced = false,
       .access = flagField(&Options::check), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "quiet", .shortName = 'q', .kind = K::Flag,
       .commands = Cmd::Create | Cmd::Verify | Cmd::Repair | Cmd::Hash | Cmd::Scrub,
       .min = 0, .max = 0, .placeholder = "", .label = "No progress output",
       .help = "no progress line", .advanced = true,
       .access = flagField(&Options::quiet), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "size", .shortName = 0, .kind = K::Number, .commands = bits(Cmd::Bench),
       .min = 1, .max = 16777216, .placeholder = "<MiB>", .label = "Test file size (MiB)",
       .help = "test file size (default: 1024)", .advanced = true,
       .access = numField(&Options::size, std::uint64_t{1024}), .guiDefault = kNoGuiDefault,
       .hiddenInPane = false},
      {.name = "dir", .shortName = 0, .kind = K::Directory, .commands = Cmd::SelfTest | Cmd::Bench,
       .min = 0, .max = 0, .placeholder = "<dir>", .label = "Temp directory",
       .help = "where the test files go (default: the temp directory)", .advanced = true,
       .access = textField(&Options::dir), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "keep", .shortName = 0, .kind = K::Flag, .commands = bits(Cmd::Bench),
       .min = 0, .max = 0, .placeholder = "", .label = "Keep the test files",
       .help = "keep the test files", .advanced = true,
       .access = flagField(&Options::keep), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
      {.name = "verbose", .shortName = 0, .kind = K::Flag, .commands = bits(Cmd::SelfTest),
       .min = 0, .max = 0, .placeholder = "", .label = "Verbose",
       .help = "name every case as it runs", .advanced = true,
       .access = flagField(&Options::verbose), .guiDefault = kNoGuiDefault, .hiddenInPane = false},
  };
}

}  // namespace

// The reference and pointers to its rows stay valid until static objects are destroyed at exit. If
// the build throws, the table counts as not built and the next call tries again.
const std::vector<OptionDef>& optionTable() {
  // A function-local static: concurrent first calls wait for one build.
  static const std::vector<OptionDef> table = buildTable();
  return table;
}

}  // namespace dulo

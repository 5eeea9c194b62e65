// The option table: every option of dulo described once - its names, argument,
// the commands it belongs to, its range and texts, and the accessor that ties it
// to its field of Options. The parser, the renderer, the GUI's options pane and
// the self-test all work from it.
//
// The table is built on first use (thread-safe) and never changes afterwards, so
// any thread may read it without locking.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commands/options.h"

namespace dulo {

// What an option's argument is. The parser tells apart only Flag, Number and the
// rest; the renderer only Flag, FileList and the rest; the GUI uses all six.
enum class ArgKind : std::int32_t {
  Flag = 0,       // no argument
  Number = 1,     // a base-10 integer within the row's range
  Directory = 2,  // a folder
  SaveFile = 3,   // a file to be written
  OpenFile = 4,   // an existing file
  FileList = 5,   // a file; the option may be repeated
};

// Connects a row to its field of Options, so that no user of the table needs to
// know which field a row sets.
struct Accessor {
  // Stores the argument text. Numbers are converted as strtoll with base 10 does
  // and are not checked here: callers validate the text first. A Flag row
  // ignores the text.
  std::function<void(Options&, const std::string&)> set;
  // Whether the field differs from its unset value (for --shift: whether it was given).
  std::function<bool(const Options&)> isSet;
  // The field as argument text: decimal for numbers, empty for flags, the first
  // element for a list.
  std::function<std::string(const Options&)> format;
};

struct OptionDef {
  const char* name;         // long name without the dashes
  char shortName;           // one-letter form, 0 when there is none
  ArgKind kind;
  std::uint32_t commands;   // Cmd bits of the commands the row belongs to
  std::int64_t min;         // inclusive range of a Number row; 0 otherwise
  std::int64_t max;
  const char* placeholder;  // as the help texts show it; empty for flags
  const char* label;        // the GUI control's label
  const char* help;         // one-line help text
  bool advanced;            // shown by the GUI only in its advanced mode
  Accessor access;
  std::int64_t guiDefault;  // initial value of the GUI's number control; negative for none
  bool hiddenInPane;        // never shown by the GUI's options pane
};

// The 26 rows in their fixed order. The order is part of the contract: the parser
// takes the first row with a given name or letter, the renderer writes options in
// row order and the GUI shows them in row order. Rows that share a name or a
// letter belong to disjoint commands and set the same field.
const std::vector<OptionDef>& optionTable();

}  // namespace dulo

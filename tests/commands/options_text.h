// Every field of an Options record as one readable text, so that tests compare
// two records in one expectation and show what differs when they fail. Texts are
// quoted, so a separator inside a value is not mistaken for a boundary.
#pragma once

#include <sstream>
#include <string>

#include "commands/options.h"

namespace dulo::testing {

inline std::string describe(const Options& o) {
  std::ostringstream out;
  auto text = [&](const char* name, const std::string& value) { out << name << "=\"" << value << "\" "; };
  auto list = [&](const char* name, const std::vector<std::string>& values) {
    out << name << "=[";
    for (const std::string& value : values) out << '"' << value << "\",";
    out << "] ";
  };
  text("command", o.command);
  text("input", o.input);
  list("files", o.files);
  text("output", o.output);
  text("recovery", o.recovery);
  out << "level=" << o.level << " segment=" << o.segment << " block=" << o.block
      << " threads=" << o.threads << " memory=" << o.memory << " size=" << o.size << ' ';
  text("dir", o.dir);
  out << "shift=" << o.shift << " shiftSet=" << o.shiftSet << ' ';
  list("from", o.from);
  out << "flags=" << o.noPad << o.noGapScan << o.exhaustive << o.force << o.inPlace << o.noBackup
      << o.quiet << o.segments << o.keep << o.verbose << o.sha256 << o.write << o.check;
  return out.str();
}

}  // namespace dulo::testing

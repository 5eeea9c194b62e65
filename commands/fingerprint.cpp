/*
 * Appends the fields of an options record to one string in a fixed order, so equal records give
 * equal text. A field added to the record must be added here too, or a difference in it goes
 * unseen.
 */
#include "commands/fingerprint.h"

namespace dulo {

std::string fingerprint(const Options& o) {
  std::string text;
  for (const std::string* field : {&o.command, &o.input, &o.output, &o.recovery, &o.dir}) {
    text += *field;
    text += '|';
  }
  for (const std::string& number :
       {std::to_string(o.level), std::to_string(o.segment), std::to_string(o.block),
        std::to_string(o.threads), std::to_string(o.memory), std::to_string(o.size),
        std::to_string(o.shift)}) {
    text += number;
    text += ',';
  }
  // Kept beside the shift value, so records with the same shift but a different shiftSet still
  // differ.
  text += o.shiftSet ? '1' : '0';
  text += '|';
  for (const std::string& copy : o.from) {
    text += copy;
    text += ';';
  }
  text += '|';
  for (bool flag : {o.noPad, o.noGapScan, o.exhaustive, o.force, o.inPlace, o.noBackup, o.quiet,
                    o.segments, o.keep, o.verbose, o.sha256, o.write, o.check}) {
    text += flag ? '1' : '0';
  }
  for (const std::string& file : o.files) {
    text += '|';
    text += file;
  }
  return text;
}

}  // namespace dulo

// Console: the sink of the console program. Report lines go to standard
// output, warnings to standard error as "Warning: ...", and progress becomes
// one percentage line: rewritten in place on a terminal, or a line per ten
// percent when the output is a file or a pipe.
//
// Threads: used only by the thread that runs the command (the main thread);
// it takes no lock. The cancel handlers never touch it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "commands/sink.h"

namespace dulo {

class Console : public Sink {
 public:
  // Standard output and standard error, with the progress style chosen by
  // whether standard output is a terminal.
  Console();
  // For tests: any two streams and either progress style.
  Console(std::FILE* out, std::FILE* err, bool isTerminal);

  void line(const std::string& text) override;
  void warn(const std::string& text) override;
  void progress(const char* label, std::uint64_t done, std::uint64_t total) override;

 private:
  // Ends an open progress line so that the next text starts on its own line.
  void endProgressLine();
  void writeProgress(const char* label, int percent, int previous);

  std::FILE* out_;
  std::FILE* err_;
  bool isTerminal_;
  // The phase being shown. A copy, so a caller's label need not outlive the
  // next report.
  std::string label_;
  bool hasLabel_ = false;
  int lastPercent_ = -1;         // last percentage handled for that phase; -1 none
  std::size_t lastWidth_ = 0;    // length of the progress text on the open line
  bool midLine_ = false;         // a progress line is open, without its line end
};

// The program's one console sink, alive for the whole process.
extern Console con;

}  // namespace dulo

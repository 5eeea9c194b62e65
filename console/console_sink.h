// Console: the sink of the console program. Report lines go to standard
// output, warnings to standard error as "Warning: ...", and progress becomes
// one percentage line: rewritten in place on a terminal, or a line per ten
// percent when the output is a file or a pipe. Every write and flush is
// checked: a report that never reached its reader (a full disk, a closed
// pipe) must not end as a success.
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

  // Text as it is to standard output (the help, the version line).
  void text(const std::string& text);

  // The program's exit code once everything is written: both streams are
  // flushed, and after any write or flush of standard output that failed,
  // "Error: write error on standard output: <reason>" goes to standard error
  // and the code is 2, whatever verdict `code` held; a failed write to
  // standard error, which cannot be told, makes it 2 as well.
  int finish(int code);

 private:
  // Ends an open progress line so that the next text starts on its own line.
  void endProgressLine();
  void writeProgress(const char* label, int percent, int previous);
  // Writes and flushes; the first failure of each stream is kept.
  void put(std::FILE* stream, const std::string& text);

  std::FILE* out_;
  std::FILE* err_;
  int outFailure_ = 0;  // the error number of the first failed write or flush
  int errFailure_ = 0;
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

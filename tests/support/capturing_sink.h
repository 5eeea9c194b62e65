// A sink that keeps everything a command sends it, for tests of the command
// flows that call runCommand, the self-test or the bench directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/sink.h"

namespace dulo::test {

class CapturingSink : public Sink {
 public:
  struct Report {
    std::string label;
    std::uint64_t done;
    std::uint64_t total;
  };

  void line(const std::string& text) override { lines.push_back(text); }
  void warn(const std::string& text) override { warnings.push_back(text); }
  void progress(const char* label, std::uint64_t done, std::uint64_t total) override {
    reports.push_back({label, done, total});
  }

  // The lines as a console prints them, each with its line end.
  std::string text() const {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }

  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  std::vector<Report> reports;
};

}  // namespace dulo::test

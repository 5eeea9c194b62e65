// A sink that keeps everything a command sends it, for tests of the command
// flows that call runCommand directly.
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

  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  std::vector<Report> reports;
};

}  // namespace dulo::test

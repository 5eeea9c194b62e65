// Running one command flow in this process, the way the front ends do, and
// keeping what it said: its lines, warnings and progress, its exit code, and
// the message of a failure mapped as the console maps it (1 for a usage
// error, 2 for any other failure). A hook can act when a line is printed, to
// cancel or disturb a run at a known point. Also the small protected file
// most command tests work on.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "commands/options.h"
#include "commands/run_command.h"
#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "support/capturing_sink.h"
#include "support/damage_fixture.h"

namespace dulo::test {

// 319.0 KB in five segments of sixteen 4 KiB blocks, the last block short;
// three recovery blocks per segment at level 5.
inline constexpr std::uint64_t kBlock = 4096;
inline constexpr std::uint64_t kProtected = 5 * 16 * kBlock - 1000;

inline Protection smallProtection(std::uint32_t level = 5, bool embedded = false) {
  Protection p;
  p.blockSize = kBlock;
  p.segmentSize = 16 * kBlock;
  p.level = level;
  p.embedded = embedded;
  return p;
}

// One flipped byte in each of the given blocks.
inline std::vector<Damage> flippedBlocks(std::initializer_list<std::uint64_t> blocks) {
  std::vector<Damage> damages;
  for (std::uint64_t b : blocks) damages.push_back(Damage::flip(b * kBlock + 9));
  return damages;
}

// A request as the tests make it: quiet, and two threads, so that the
// thread text is the same on every machine.
inline Options request(const std::string& word, const std::string& input) {
  Options o;
  o.command = word;
  o.input = input;
  o.threads = 2;
  o.quiet = true;
  return o;
}

class HookedSink : public CapturingSink {
 public:
  // Called with every line after it is kept.
  std::function<void(const std::string&)> onLine;
  // Called with every progress report after it is kept.
  std::function<void(const char* label, std::uint64_t done, std::uint64_t total)> onProgress;
  void line(const std::string& text) override {
    CapturingSink::line(text);
    if (onLine) onLine(text);
  }
  void progress(const char* label, std::uint64_t done, std::uint64_t total) override {
    CapturingSink::progress(label, done, total);
    if (onProgress) onProgress(label, done, total);
  }
};

struct Outcome {
  int code = -1;
  std::string error;  // the message of a failure, empty on success
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
};

inline Outcome runFlow(const Options& options, HookedSink& sink) {
  Outcome outcome;
  try {
    outcome.code = runCommand(options, sink);
  } catch (const UsageError& e) {
    outcome.code = 1;
    outcome.error = e.what();
  } catch (const Error& e) {
    outcome.code = 2;
    outcome.error = e.what();
  }
  // A hook may have set the flag; the next test starts with it clear.
  Cancel::flag() = false;
  outcome.lines = sink.lines;
  outcome.warnings = sink.warnings;
  return outcome;
}

inline Outcome runFlow(const Options& options) {
  HookedSink sink;
  return runFlow(options, sink);
}

// A hook that runs `action` once, when a line starting with `prefix` appears.
inline std::function<void(const std::string&)> onLineStarting(std::string prefix,
                                                              std::function<void()> action) {
  return [prefix = std::move(prefix), action = std::move(action),
          done = false](const std::string& text) mutable {
    if (!done && text.rfind(prefix, 0) == 0) {
      done = true;
      action();
    }
  };
}

}  // namespace dulo::test

// Part of command_flows.h.
// The create command: checks the request, chooses the container's shape and
// the thread plan, writes the container beside the file (or where --output or
// --recovery say) and reports what it wrote.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "commands/command_flows.h"
#include "commands/flow_steps.h"
#include "commands/sink.h"
#include "commands/thread_plan.h"
#include "engine/ops/create.h"
#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/container/params.h"
#include "engine/container/recovery_naming.h"
#include "engine/io/text_format.h"

namespace dulo {
namespace {

// The head's flags byte of a container kept in a file of its own.
constexpr std::uint8_t kSeparateContainer = 2;

// Where the container goes, refused before anything is written when the
// request cannot be met.
std::string targetFor(const Options& options, const std::string& input) {
  if (!options.output.empty()) {
    if (!options.recovery.empty()) {
      throw UsageError(
          "--output and --recovery exclude each other: --recovery already says where it goes.");
    }
    requireDirectory(options.output);
  }
  const std::string target = recoveryPathFor(options, input);
  if (!options.recovery.empty()) {
    requireDirectory(fs::parentDir(target));
    if (fs::samePath(target, input)) {
      throw UsageError("--recovery names the file itself - that would overwrite it.");
    }
  }
  return target;
}

}  // namespace

int cmdCreate(const Options& options) {
  const std::string input = requireInput(options);
  if (fs::isDirectory(input)) {
    throw UsageError(
        "create protects a single file - pack a folder into one file first (.zip, .enc, any "
        "container).");
  }
  if (isRecoveryFileName(input)) throw UsageError("Input is already a recovery file.");
  const std::uint64_t size = fs::fileSize(input);
  if (size < 2) throw UsageError("Nothing to protect: recovery data needs a file of at least 2 bytes.");

  const std::uint32_t percent = level(options);
  const Params params = Params::choose(size, percent, segmentBytes(options), blockBytes(options));
  const std::string target = targetFor(options, input);
  const ThreadPlan plan =
      planCreateThreads(options.threads, percent, params.segmentSize, memoryBudget(options));

  const std::uint64_t segments = (size + params.segmentSize - 1) / params.segmentSize;
  printLine(format("Input File: %s (%s)", input.c_str(), humanSize(size).c_str()));
  printLine(format("Recovery File: %s", target.c_str()));
  printLine(format("Recovery data: %u%%, %llu segment(s), blocks of %s  [%s, %s]", percent,
                   static_cast<unsigned long long>(segments), humanSize(params.blockSize).c_str(),
                   codecLine().c_str(), threadsLine(plan).c_str()));

  const auto start = std::chrono::steady_clock::now();
  const CreateResult result = createRecovery(input, target, fs::baseName(input), params, plan.threads,
                                             progressFor(options.quiet), kSeparateContainer);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double rate = static_cast<double>(size) / 1048576.0 / std::max(elapsed, 0.000001);
  printLine(format("Recovery data written: %s (%.1f%% of the file)  time: %s, %.0f MB/s",
                   humanSize(result.recoveryBytes).c_str(),
                   static_cast<double>(result.containerBytes) * 100.0 / static_cast<double>(size),
                   seconds(elapsed).c_str(), rate));
  if (options.sha256) printFileHash(options.quiet, input);
  printLine("\nCompleted: OK");
  return 0;
}

}  // namespace dulo

/*
 * Runs one invocation of the program and turns its result into an exit code. consoleMain passes
 * the arguments to outcomeOf, which wraps dispatch so that an exception becomes a printed message
 * and a code. dispatch parses the arguments, then answers help and version itself or starts a
 * command with the shared sink con. con.finish has to come last, because a write that failed
 * during the final message must still be able to change the code: a run that returned 0 then ends
 * with 2.
 */
#include "console/console_main.h"

#include <exception>

#include "commands/bench.h"
#include "commands/flow_steps.h"
#include "commands/options.h"
#include "commands/parse.h"
#include "commands/run_command.h"
#include "commands/selftest.h"
#include "console/console_sink.h"
#include "console/console_text.h"
#include "console/help_texts.h"
#include "console/version.h"
#include "engine/checksum/sha256.h"
#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "engine/io/overrides.h"
#include "engine/io/sysinfo.h"
#include "engine/io/text_format.h"

namespace dulo {
namespace {

void printHelp(const std::string& topic) {
  const HelpFacts facts{kVersion, sysinfo::os(), sysinfo::arch(), sha256Implementation()};
  con.text(helpText(topic, facts));
}

int runBenchCommand(const Options& options) {
  BenchOptions bench;
  bench.dir = options.dir;
  // --size counts MiB and the bench takes bytes: the default of 1024 becomes 1,073,741,824.
  bench.size = options.size * 1048576;
  bench.level = level(options);
  bench.segment = segmentBytes(options);
  bench.block = blockBytes(options);
  bench.threads = static_cast<std::uint32_t>(options.threads);
  bench.memory = memoryBudget(options);
  bench.keep = options.keep;
  return runBench(bench, con);
}

int dispatch(const std::vector<std::string>& args) {
  const Options options = parse(args);
  // A usage error in the arguments is thrown before the overrides are looked at, and both steps
  // precede even help and version.
  checkOverrides();
  const std::string& word = options.command;
  if (word.empty() || word == "help") {
    printHelp(options.input);
    return 0;
  }
  if (word == "version") {
    con.text(versionLine() + "\n");
    return 0;
  }
  if (isRunnableCommand(word)) return runCommand(options, con);
  if (word == "selftest") return runSelfTest(options.dir, options.verbose, con);
  if (word == "bench") return runBenchCommand(options);
  throw UsageError("Unknown command: " + word + " (see \"dulo help\")");
}

// Handlers are tried in order, so the two narrower ones must stay ahead of std::exception: a usage
// error caught there would return 2 instead of 1.
int outcomeOf(const std::vector<std::string>& args) {
  try {
    return dispatch(args);
  } catch (const Cancelled&) {
    con.line("\nCanceled.");
    return 2;
  } catch (const UsageError& e) {
    con.line(std::string("Error: ") + e.what());
    con.line("Run \"dulo help\" for usage.");
    return 1;
  } catch (const std::exception& e) {
    // A failure that surfaces while the cancel flag is set (a read broken off
    // by the interrupt, say) is the cancellation, not a fault of its own.
    if (Cancel::flag().load()) {
      con.line("\nCanceled.");
    } else {
      con.line(std::string("Error: ") + e.what());
    }
    return 2;
  }
}

}  // namespace

std::string versionLine() {
  return format("dulo %s (Corvane Error Correction) - %s %s, %s", kVersion, sysinfo::os(),
                sysinfo::arch(), codecLine().c_str());
}

int consoleMain(const std::vector<std::string>& args) { return con.finish(outcomeOf(args)); }

}  // namespace dulo

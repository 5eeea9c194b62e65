// The commands as the benchmarks that time whole files run them: through the
// command runner, quiet, with their defaults and their output dropped, on
// samples in /dev/shm (or $DULO_BENCH_DIR). Call from one thread.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "commands/options.h"
#include "commands/run_command.h"
#include "commands/sink.h"
#include "engine/io/fs.h"

namespace dulo::bench {

// Where the samples go.
inline std::string sampleDirectory() {
  const char* dir = std::getenv("DULO_BENCH_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return fs::isDirectory("/dev/shm") ? "/dev/shm" : "/tmp";
}

// A sink that keeps nothing: the benchmark times the work, not the output.
class Silent : public Sink {
 public:
  void line(const std::string&) override {}
  void warn(const std::string&) override {}
  void progress(const char*, std::uint64_t, std::uint64_t) override {}
};

// The command as the console runs it, quiet, with its defaults (a repair in
// place if asked); its exit code.
inline int runQuiet(const char* command, const std::string& file, bool inPlace = false) {
  Options options;
  options.command = command;
  options.input = file;
  options.quiet = true;
  options.inPlace = inPlace;
  Silent sink;
  return runCommand(options, sink);
}

}  // namespace dulo::bench

// The bench: one configuration of the engine measured on a generated file.
#include "commands/bench.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "commands/selftest.h"
#include "commands/selftest_damage.h"
#include "commands/thread_plan.h"
#include "commands/work_directory.h"
#include "engine/align/alignment_detection.h"
#include "engine/checksum/crc32.h"
#include "engine/ops/create.h"
#include "engine/io/error.h"
#include "engine/checksum/file_hash.h"
#include "engine/io/fs.h"
#include "engine/container/pairing.h"
#include "engine/container/params.h"
#include "engine/container/recovery_naming.h"
#include "engine/ops/segment_repair.h"
#include "engine/checksum/sha256.h"
#include "engine/io/sysinfo.h"
#include "engine/io/text_format.h"
#include "engine/ops/verify.h"

namespace dulo {

namespace {

using ull = unsigned long long;
using Clock = std::chrono::steady_clock;

// Whole nanoseconds are divided by 1e9, so 1500000000 ns gives 1.5. The steady clock never runs
// backwards, so changes to the system time cannot distort a measurement.
double secondsSince(Clock::time_point start) {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
         1e9;
}

// Deletes the bench files on every way out, unless they are to be kept.
struct BenchFiles {
  std::vector<std::string> paths;
  bool keep;
  // The try sits inside the loop, so one file that fails to go, such as one never created, does
  // not stop the removal of the rest. An exception leaving a destructor would end the process.
  ~BenchFiles() {
    if (keep) return;
    for (const std::string& path : paths) {
      try {
        fs::remove(path);
      } catch (...) {
        // A file that cannot be deleted must not hide the bench's own outcome.
      }
    }
  }
};

// The fresh file and the damaged copy both go through here, so their alignments are detected with
// the same arguments and without progress calls.
Alignment lineUp(const Pairing& pairing) {
  return detectAlignment(pairing, nullptr, false, ProgressFn(), false, false);
}

}  // namespace

// The empty braces leave both fault callbacks unset, and the shared body skips an unset callback.
int runBench(const BenchOptions& options, Sink& sink) {
  return detail::runBench(options, sink, {});
}

// The steps depend on their order, as each works on files the previous ones left. The start time
// is reset just before each measured call, so pairing, alignment, copying and damaging stay out of
// the figures.
int detail::runBench(const BenchOptions& options, Sink& sink, const BenchFaults& faults) {
  // The bench's names are predictable and its files are truncated on open;
  // a directory of its own keeps anyone else's link or file out of the way.
  WorkDirectory own(tempDirectory(options.dir), "dulo-bench-");
  // The directory and the files have separate guards, so keep has to reach both.
  if (options.keep) own.keep();
  const std::string& dir = own.path();
  const std::string data = fs::join(dir, format("dulo-bench-%d.bin", processId()));
  const std::string container = recoveryFileFor(data);
  const std::string damaged = data + ".repaired.tmp";
  // Declared after the directory guard and so destroyed before it: the files go first, then the
  // directory. It is set up before any file exists, so an exception in a later step still cleans
  // up.
  const BenchFiles files{{data, container, damaged}, options.keep};

  const Params params = Params::choose(options.size, options.level, options.segment, options.block);
  const double segment = static_cast<double>(params.segmentSize);
  const ThreadPlan createPlan =
      planCreateThreads(options.threads, options.level, params.segmentSize, options.memory);
  const ThreadPlan verifyPlan = planCheckThreads(options.threads);
  const ThreadPlan repairPlan =
      planRepairThreads(options.threads, params.segmentSize, options.memory);

  // Rounds up, so a partial last segment counts: with segments of 268435456 bytes, 1073741824
  // bytes make 4 and one byte more makes 5.
  const ull segments = (options.size + params.segmentSize - 1) / params.segmentSize;
  sink.line(format("Bench: %s, level %u%%, %llu segment(s) of %s, blocks of %s; %s %s, crc32: %s",
                   humanSize(options.size).c_str(), options.level, segments,
                   humanSize(params.segmentSize).c_str(), humanSize(params.blockSize).c_str(),
                   sysinfo::os(), sysinfo::arch(), crc32Implementation()));
  sink.line(
      format("Generating %s test file in %s ...", humanSize(options.size).c_str(), dir.c_str()));
  auto start = Clock::now();
  writeRandomFile(data, options.size, 12345);
  sink.line(format("  generated in %.1f s", secondsSince(start)));

  const double mb = static_cast<double>(options.size) / 1048576.0;

  // Peak memory is a high-water mark, so only its growth across a step can be put down to that
  // step.
  const std::uint64_t rss0 = sysinfo::peakRss();
  start = Clock::now();
  createRecovery(data, container, fs::baseName(data), params, createPlan.threads, ProgressFn(),
                 Container::kFlagSeparate);
  double took = secondsSince(start);
  const std::uint64_t rss1 = sysinfo::peakRss();
  // Growth of 2147483648 bytes with segments of 268435456 bytes and 4 threads gives 2.00. The min
  // keeps the unsigned subtraction from wrapping, and a plan of 0 threads reports 0 instead of
  // dividing by zero.
  const double perThread =
      createPlan.threads == 0
          ? 0.0
          : static_cast<double>(rss1 - std::min(rss0, rss1)) / segment / createPlan.threads;
  sink.line(format("create  %-40s %7.1f s  %8.1f MB/s   peak RSS %s (%.2f x segment per thread)",
                   createPlan.describe().c_str(), took, mb / took, humanSize(rss1).c_str(),
                   perThread));
  if (faults.afterCreate) faults.afterCreate(data);

  unsigned char digest[32];
  start = Clock::now();
  hashFile(data, digest, ProgressFn());
  took = secondsSince(start);
  // 64 hex digits for 32 bytes, plus the terminator; the report prints the first 16.
  char hex[65];
  toHex(digest, hex);
  sink.line(format("sha256  %-40s %7.1f s  %8.1f MB/s   %.16s...", sha256Implementation(), took,
                   mb / took, hex));

  const Pairing pairing = resolvePairing(data);
  const Alignment alignment = lineUp(pairing);
  start = Clock::now();
  const Report report = verifyRecovery(pairing, alignment, verifyPlan.threads, ProgressFn());
  took = secondsSince(start);
  const bool intact =
      report.damagedBlocks == 0 && report.unusableRecovery == 0 && report.alignment.trivial();
  // The verify rate counts the recovery bytes as well as the file: 1024 MB with 100 MB of recovery
  // data in 2 s is 562 MB/s.
  const double recoveryMb = static_cast<double>(pairing.container.totalRecoveryBytes()) / 1048576.0;
  sink.line(format("verify  %-40s %7.1f s  %8.1f MB/s   %s", verifyPlan.describe().c_str(), took,
                   (recoveryMb + mb) / took, intact ? "intact" : "DAMAGED?!"));

  // One block in the middle of every segment: every segment goes through the codec.
  fs::copyFile(data, damaged, fs::CopyCallback());
  std::vector<BlockRef> blocks;
  // Integer division: 9 data blocks pick index 4, a single one picks index 0.
  for (const Segment& s : pairing.container.segments) blocks.push_back({s.index, s.dataBlocks / 2});
  damageBlocks(damaged, pairing.container, blocks);
  // The container is named after the original file, so the copy is paired with it by giving both
  // paths.
  const Pairing damagedPairing = pairingFor(damaged, container, false);
  const Alignment damagedAlignment = lineUp(damagedPairing);
  // Not timed; its report tells the repair what to rebuild.
  const Report damage =
      verifyRecovery(damagedPairing, damagedAlignment, verifyPlan.threads, ProgressFn());

  // Read after the second verify, so that growth up to rss3 belongs to the repair alone.
  const std::uint64_t rss2 = sysinfo::peakRss();
  start = Clock::now();
  const std::uint64_t rebuilt =
      repairRecovery(damagedPairing, damaged, damage, repairPlan.threads, ProgressFn());
  took = secondsSince(start);
  const std::uint64_t rss3 = sysinfo::peakRss();
  const std::string extra =
      rss3 > rss2 ? format(" (+%s over the create/verify peak)", humanSize(rss3 - rss2).c_str())
                  : std::string();
  sink.line(format("repair  %-40s %7.1f s  %8.1f MB/s   %llu block(s); peak RSS %s%s",
                   repairPlan.describe().c_str(), took, mb / took, static_cast<ull>(rebuilt),
                   humanSize(rss3).c_str(), extra.c_str()));

  if (faults.afterRepair) faults.afterRepair(damaged);
  // The pairing and alignment from before the repair are used again; only the verification is new.
  const Report check =
      verifyRecovery(damagedPairing, damagedAlignment, verifyPlan.threads, ProgressFn());
  // The byte comparison with the original runs only once the verification has passed, and does not
  // rely on the container.
  const bool matches = check.damagedBlocks == 0 && check.unusableRecovery == 0 &&
                       check.alignment.trivial() && sameContent(damaged, data);
  sink.line(format("        repaired file %s",
                   matches ? "verifies and matches the original" : "DOES NOT MATCH"));
  // A bench that found wrong data has not succeeded.
  return intact && matches ? 0 : 2;
}

}  // namespace dulo

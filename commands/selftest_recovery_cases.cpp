// Part of selftest_cases.h.
// The self-test cases the table cannot express: a container checked on its
// own (scrub), a file restored from a second damaged copy with no recovery
// data spent (donation), and the real command flows with a recovery file kept
// under an unrelated name.
#include <string>
#include <vector>

#include "commands/parse.h"
#include "commands/run_command.h"
#include "commands/selftest_cases.h"
#include "commands/sink.h"
#include "engine/align/alignment_detection.h"
#include "engine/container/pairing.h"
#include "engine/container/params.h"
#include "engine/container/recovery_naming.h"
#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/io/text_format.h"
#include "engine/ops/aligned_copy.h"
#include "engine/ops/create.h"
#include "engine/ops/donation.h"
#include "engine/ops/scrub.h"
#include "engine/ops/verify.h"

namespace dulo::detail {

namespace {

using ull = unsigned long long;

// 256 MiB, far above the 1 MiB files made here, so the cap does not split them and the first
// segment stands for the whole file.
constexpr std::uint64_t kDefaultSegmentCap = 268435456;

// Takes one container through three states: untouched, one recovery block damaged, index damaged.
// The container is opened afresh after each change, so the result reflects what is on disk.
void scrubCase(Ctx& ctx, CaseRun& run) {
  const std::string data = tmpName(ctx, "scrubme");
  const std::string container = recoveryFileFor(data);
  run.cleanup = {data, container};
  constexpr std::uint64_t kSize = 1048576;
  writeRandomFile(data, kSize, 23595);
  const Params params = Params::choose(kSize, 20, kDefaultSegmentCap, 0);
  createRecovery(data, container, fs::baseName(data), params, 2, ProgressFn(),
                 Container::kFlagSeparate);
  // Everything after this reads the container alone.
  fs::remove(data);

  Pairing pairing = containerOnly(container);
  // The baseline. Without it, the one unusable block expected further down could have been there
  // from the start.
  if (scrubRecovery(pairing, 1, ProgressFn()).unusableRecovery != 0) {
    throw Error("an untouched container reports damaged recovery blocks");
  }
  const Segment& first = pairing.container.segments.front();
  // Copied out now because first refers into pairing, which is replaced below. The note at the end
  // still needs the number.
  const std::uint32_t recoveryCount = first.recoveryBlocks;
  // 32 bytes well inside recovery block 0.
  corrupt(container, first.recoveryOffset + 64, 32, 119);
  pairing = containerOnly(container);
  const std::uint64_t unusable = scrubRecovery(pairing, 1, ProgressFn()).unusableRecovery;
  // Exactly one: 0 would mean the damage was missed, and more would mean that it was blamed on
  // neighbouring blocks.
  if (unusable != 1) {
    throw Error(format("one damaged recovery block was reported as %llu", static_cast<ull>(unusable)));
  }
  // The index entry before the last: the trail's SHA-256 no longer matches.
  corrupt(container, fs::fileSize(container) - 96, 4, 153);
  bool rejected = false;
  try {
    // Opening alone has to throw; no scrub is started. An exception of another type is not caught
    // here and fails the case.
    containerOnly(container);
  } catch (const Error&) {
    rejected = true;
  }
  if (!rejected) throw Error("a corrupted index was accepted");
  run.note = format("%u recovery block(s): intact / 1 damaged / index rejected, no data file needed",
                    recoveryCount);
}

// Damages the primary past its recovery level and a second copy in other blocks, then fills the
// gaps from that copy. repairRecovery is never called, so a matching result proves the donation
// did all the work.
void donateCase(Ctx& ctx, CaseRun& run) {
  const std::string primary = tmpName(ctx, "primary");
  const std::string second = tmpName(ctx, "second");
  const std::string pristine = tmpName(ctx, "pristine2");
  const std::string recovery = recoveryFileFor(primary);
  const std::string repaired = primary + ".repaired.tmp";
  run.cleanup = {primary, second, pristine, recovery, repaired};
  constexpr std::uint64_t kSize = 1048576;
  writeRandomFile(primary, kSize, 53418);
  fs::copyFile(primary, pristine, fs::CopyCallback());
  const Params params = Params::choose(kSize, 5, kDefaultSegmentCap, 0);
  createRecovery(primary, recovery, fs::baseName(primary), params, 2, ProgressFn(),
                 Container::kFlagSeparate);
  // Both copies are taken while the primary is still intact: pristine for the final comparison,
  // second to be damaged in its own blocks.
  fs::copyFile(primary, second, fs::CopyCallback());

  const Pairing first = resolvePairing(primary);
  const std::uint64_t B = first.container.segments.front().blockSize;
  const std::uint64_t R = first.container.segments.front().recoveryBlocks;
  // Eight more blocks than the recovery data covers, and the second copy
  // damaged in the blocks right after them.
  for (std::uint64_t k = 0; k <= R + 7; ++k) corrupt(primary, k * B, 16, 4096 + k);
  for (std::uint64_t k = R + 8; k <= 2 * R + 15; ++k) corrupt(second, k * B, 16, 8192 + k);

  // Resolved again because the primary has changed since the first pairing was made.
  const Pairing pairing = resolvePairing(primary);
  const Alignment alignment = detectAlignment(pairing, nullptr, true, ProgressFn(), false, false);
  Report report = verifyRecovery(pairing, alignment, 1, ProgressFn());
  // A guard on the setup: if the primary could be repaired alone, success below would not show
  // that the second copy was needed.
  if (report.repairable) {
    throw Error("the primary alone should be past repair for this test to mean anything");
  }
  // Remembered before the donation, which is expected to bring report.damagedBlocks down to 0.
  const std::uint64_t D = report.damagedBlocks;
  // The donated blocks go into this copy, and the damaged primary is left as it is.
  buildAlignedCopy(primary, repaired, alignment, pairing.container.fileSize, "Copying", ProgressFn());
  const std::vector<Donation> donations =
      donateFromCopies(pairing, repaired, report, {second}, true, ProgressFn(), false);
  // An empty reason means the copy was accepted. One copy was offered, so one entry is expected.
  if (donations.size() != 1 || !donations.front().reason.empty()) {
    throw Error("the second copy was rejected");
  }
  if (donations.front().blocks != D) {
    throw Error(format("the second copy supplied %llu of %llu damaged block(s)",
                       static_cast<ull>(donations.front().blocks), static_cast<ull>(D)));
  }
  if (report.damagedBlocks != 0) throw Error("blocks were still reported damaged after the donation");
  if (!sameContent(repaired, pristine)) throw Error("the repaired file does not match the original");
  run.note = format("%llu block(s) past the level, all taken from a copy with no recovery data of its own",
                    static_cast<ull>(D));
}

// The sink of the command runs: prints nothing, keeps the warnings.
class Quiet : public Sink {
 public:
  void line(const std::string&) override {}
  void warn(const std::string& text) override { warnings.push_back(text); }
  void progress(const char*, std::uint64_t, std::uint64_t) override {}
  // Collects across runs that share the same sink, so a test about one run has to clear it first.
  std::vector<std::string> warnings;
};

// Goes through parse and runCommand as a typed command would, and returns the exit code. args is
// taken by value because the program name is put in front of it.
int runQuietly(Quiet& quiet, std::vector<std::string> args) {
  args.insert(args.begin(), "dulo");
  Options options = parse(args);
  options.quiet = true;
  return runCommand(options, quiet);
}

// Counts a UsageError as a refusal and nothing else. A run that ends with a non-zero exit code
// gives false, and other exceptions pass through and fail the case.
bool refused(Quiet& quiet, const std::vector<std::string>& args) {
  try {
    runQuietly(quiet, args);
  } catch (const UsageError&) {
    return true;
  }
  return false;
}

// One story in a fixed order: create under an unrelated name, verify, damage, repair, scrub,
// rename. Each step relies on the state the one before it left behind.
void explicitRecoveryCase(Ctx& ctx, CaseRun& run) {
  const std::string N = tmpName(ctx, "named");
  const std::string R = tmpName(ctx, "kept-elsewhere") + ".rec";
  const std::string P = tmpName(ctx, "pristine");
  const std::string M = tmpName(ctx, "renamed");
  const std::string defaultContainer = recoveryFileFor(N);
  // Includes files that should never appear, such as the default container, so that a failing run
  // leaves nothing behind either.
  run.cleanup = {N, R, P, M, defaultContainer, N + ".damaged", N + ".repaired.tmp"};
  Quiet quiet;
  writeRandomFile(N, 300000, 32448);
  fs::copyFile(N, P, [](std::uint64_t) { return true; });
  if (runQuietly(quiet, {"create", "-l", "20", "--recovery", R, N}) != 0) {
    throw Error("create --recovery failed");
  }
  // Both halves matter: the file must be at the given path, and no second one may have been
  // written under the default name.
  if (!fs::isRegularFile(R) || fs::exists(defaultContainer)) {
    throw Error("create --recovery wrote somewhere other than where it was told");
  }
  // Must be refused because nothing links N to R by name. This also shows that the successful
  // verify below owes its result to -r.
  if (!refused(quiet, {"verify", N})) {
    throw Error("verify found recovery data it could not have known about");
  }
  if (runQuietly(quiet, {"verify", "-r", R, N}) != 0) {
    throw Error("verify --recovery did not report intact");
  }
  // Overwrites bytes 100000 to 101999 of the 300000, so the length and the alignment stay as they
  // were.
  corrupt(N, 100000, 2000, 2989);
  // 6 is demanded exactly, so another error code does not pass for having noticed the damage.
  if (runQuietly(quiet, {"verify", "-r", R, N}) != 6) throw Error("the damage went unnoticed");
  if (runQuietly(quiet, {"repair", "--no-backup", "-r", R, N}) != 0) {
    throw Error("repair --recovery failed");
  }
  // N itself is compared, since repair was run on it and not on a copy.
  if (!sameContent(N, P)) throw Error("the repaired file differs from the original");
  // The container is named in both possible ways, as an option and as the positional file.
  if (runQuietly(quiet, {"scrub", "--recovery", R}) != 0) throw Error("scrub --recovery failed");
  if (runQuietly(quiet, {"scrub", R}) != 0) {
    throw Error("scrub of a recovery file under another name failed");
  }
  // Renamed after the repair, so the content is intact and the name is all that can cause the
  // warning.
  fs::rename(N, M);
  // Only this run's warning counts: an earlier run's must not stand in for it.
  quiet.warnings.clear();
  // The run sits on the left of the ||, so the warnings are looked at after it has finished. Exit
  // code 0 and a warning are both required.
  if (runQuietly(quiet, {"verify", "-r", R, M}) != 0 || quiet.warnings.empty()) {
    throw Error("a renamed file with its recovery file named was not verified with a warning");
  }
  if (!refused(quiet, {"create", "-o", ctx.dir, "-r", R, M})) {
    throw Error("--output with --recovery was accepted");
  }
  // M exists and was just verified, so a missing or damaged file cannot be the cause of the
  // refusal.
  if (!refused(quiet, {"verify", "-r", M, M})) {
    throw Error("--recovery naming the file itself was accepted");
  }
  run.note = "create/verify/repair/scrub via a renamed recovery file; a renamed data file warns";
}

}  // namespace

void runScrubCase(Ctx& ctx) {
  caseProtocol(ctx, "scrub (recovery data on its own)", [&](CaseRun& run) { scrubCase(ctx, run); });
}

void runDonateCase(Ctx& ctx) {
  caseProtocol(ctx, "repair from a second damaged copy", [&](CaseRun& run) { donateCase(ctx, run); });
}

void runExplicitRecoveryCase(Ctx& ctx) {
  caseProtocol(ctx, "recovery file named with --recovery",
               [&](CaseRun& run) { explicitRecoveryCase(ctx, run); });
}

}  // namespace dulo::detail

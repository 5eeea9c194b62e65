/*
 * Turns parsed options into checked absolute paths and builds or prints the report lines that the
 * command flows share. The require functions and checkExhaustive signal bad input by throwing
 * UsageError, so a caller that gets past them need not repeat the test. Paths are made absolute
 * before they are tested, so an error names the place that was really looked at. The one piece of
 * state is detailShown, which threadsLine sets for the rest of the process.
 */
#include "commands/flow_steps.h"

#include "commands/sink.h"
#include "engine/checksum/crc32.h"
#include "engine/io/error.h"
#include "engine/checksum/file_hash.h"
#include "engine/io/fs.h"
#include "engine/checksum/sha256.h"
#include "engine/io/text_format.h"

namespace dulo {
namespace {

// The first command that prints a thread plan shows what the choice rested on;
// later ones (the later tasks of a GUI run) show only the count.
bool detailShown = false;

}  // namespace

std::string codecLine() {
  return format("codec: Tessera V2 native, crc32: %s, sha256: %s", crc32Implementation(),
                sha256Implementation());
}

std::string recoveryPathFor(const Options& options, const std::string& file) {
  if (!options.recovery.empty()) return fs::absolute(options.recovery);
  // Without options /a/b.bin gives /a/b.bin.recovery; with --output /out it gives
  // /out/b.bin.recovery. The folder is not checked here.
  const std::string dir =
      options.output.empty() ? fs::parentDir(file) : fs::absolute(options.output);
  return fs::join(dir, fs::baseName(file) + ".recovery");
}

std::string threadsLine(const ThreadPlan& plan) {
  if (!detailShown) {
    detailShown = true;
    return plan.describe();
  }
  return format("%u thread%s", plan.threads, plan.threads == 1 ? "" : "s");
}

void printFileHash(bool quiet, const std::string& path) {
  unsigned char digest[32];
  hashFile(path, digest, progressFor(quiet));
  std::string text = checksumLine(digest, fs::baseName(path));
  // A line end inside the text would break up the report line. The empty test comes first because
  // back() on an empty string is undefined.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  printLine("SHA-256: " + text);
}

std::string requireInput(const Options& options) {
  if (options.input.empty()) throw UsageError("Missing input file.");
  const std::string path = fs::absolute(options.input);
  // A folder passes too, so a caller that needs a file tests for that itself, as hashFiles does.
  if (!fs::exists(path)) throw UsageError("File not found: " + path);
  return path;
}

std::string requireRecoveryFile(const Options& options) {
  const std::string path = fs::absolute(options.recovery);
  if (!fs::isRegularFile(path)) throw UsageError("Recovery file not found: " + path);
  return path;
}

std::string requireDirectory(const std::string& path) {
  const std::string absolute = fs::absolute(path);
  if (!fs::isDirectory(absolute)) throw UsageError("Not a directory: " + absolute);
  return absolute;
}

void checkExhaustive(const Options& options) {
  if (!options.exhaustive) return;
  if (options.noGapScan) {
    throw UsageError(
        "--exhaustive and --no-gap-scan exclude each other: one lifts every limit on the search, "
        "the other switches it off.");
  }
  // Tests the flag, not the value, so an explicit --shift 0 is refused as well.
  if (options.shiftSet) {
    throw UsageError(
        "--exhaustive and --shift exclude each other: --shift sets the alignment by hand, so "
        "there is nothing left to search for.");
  }
  // Reached only after both refusals, so a rejected combination prints no warning.
  printWarning(
      "--exhaustive lifts EVERY limit on the search for data that has moved: no time limit, the "
      "whole file as the search range, no early give-up. On a large, badly damaged file this can "
      "run for hours, days or even weeks, reading the file over and over, and it keeps the disk "
      "busy all that time. It cannot make damage repairable that the recovery data cannot cover; "
      "it only makes sure no cut, insertion or moved chunk is missed for want of trying. Use it "
      "only when the data is irreplaceable. Ctrl+C stops it at any time.");
}

}  // namespace dulo

// Part of command_flows.h.
// The hash command: SHA-256 lines in the sha256sum format for one or more
// files, optionally a .sha256 sidecar for each (--write), or a check of files
// against their sidecars (--check).
#include <cstdint>
#include <string>
#include <vector>

#include "commands/command_flows.h"
#include "commands/flow_steps.h"
#include "commands/sink.h"
#include "engine/checksum/file_hash.h"
#include "engine/checksum/sha256.h"
#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/io/text_format.h"

namespace dulo {
namespace {

// The input first, then every further file in command-line order; only the
// input is checked for existence up front.
std::vector<std::string> pathsOf(const Options& options) {
  std::vector<std::string> paths{requireInput(options)};
  for (const std::string& file : options.files) paths.push_back(fs::absolute(file));
  return paths;
}

std::string withoutLineEnd(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Where the sidecar of `file` goes: beside it, or in the --output folder.
std::string sidecarOf(const Options& options, const std::string& file) {
  if (options.output.empty()) return sha256FileFor(file);
  return fs::join(fs::absolute(options.output), fs::baseName(file) + ".sha256");
}

// Refuses, before the file is read, a sidecar that could never take its
// name: one put in place of a FIFO or a device would destroy it, and a
// folder or a name beyond the file system's limit would stop the run only
// after the hashing.
void requireSidecarFits(const std::string& sidecar) {
  requireFileTarget("", sidecar);
  requireNameFits(sidecar, "The checksum file name", "give the file a shorter name first.");
}

int hashFiles(const Options& options) {
  for (const std::string& file : pathsOf(options)) {
    if (fs::isDirectory(file)) throw UsageError("hash works on files, not folders: " + file);
    if (options.write) requireSidecarFits(sidecarOf(options, file));
    unsigned char digest[32];
    hashFile(file, digest, progressFor(options.quiet));
    const std::string name = fs::baseName(file);
    printLine(withoutLineEnd(checksumLine(digest, name)));
    if (!options.write) continue;
    if (!options.output.empty()) requireDirectory(options.output);
    const std::string sidecar = sidecarOf(options, file);
    const std::string leftBehind = writeChecksumFile(sidecar, digest, name);
    printLine("  -> " + sidecar);
    if (!leftBehind.empty()) printWarning(leftBehind);
  }
  return 0;
}

struct CheckTally {
  std::uint64_t entries = 0;
  std::uint64_t bad = 0;
};

// Checks every entry of one sidecar in file order; names are relative to the
// sidecar's folder.
void checkSidecar(const std::string& sidecar, bool quiet, CheckTally& tally) {
  if (!fs::isRegularFile(sidecar)) throw UsageError("No checksum file: " + sidecar);
  const std::string dir = fs::parentDir(sidecar);
  for (const ChecksumEntry& entry : readChecksumFile(sidecar)) {
    ++tally.entries;
    const std::string file = fs::join(dir, entry.name);
    if (!fs::isRegularFile(file)) {
      printLine(entry.name + ": MISSING");
      ++tally.bad;
      continue;
    }
    unsigned char digest[32];
    hashFile(file, digest, progressFor(quiet));
    char hex[65];
    toHex(digest, hex);
    const bool match = entry.hex == hex;
    printLine(entry.name + (match ? ": OK" : ": FAILED"));
    if (!match) ++tally.bad;
  }
}

int checkFiles(const Options& options) {
  if (options.write) throw UsageError("--check and --write exclude each other.");
  CheckTally tally;
  for (const std::string& argument : pathsOf(options)) {
    const std::string sidecar = isChecksumFileName(argument) ? argument : sha256FileFor(argument);
    checkSidecar(sidecar, options.quiet, tally);
  }
  if (tally.bad != 0) {
    printLine(format("\n%llu of %llu file(s) did NOT match.",
                     static_cast<unsigned long long>(tally.bad),
                     static_cast<unsigned long long>(tally.entries)));
    return 6;
  }
  printLine(format("\n%llu file(s) match.", static_cast<unsigned long long>(tally.entries)));
  return 0;
}

}  // namespace

int cmdHash(const Options& options) {
  return options.check ? checkFiles(options) : hashFiles(options);
}

}  // namespace dulo

/*
 * Hashes files with SHA-256 and writes and reads the text files that hold such checksums. Hashing
 * streams through one reused buffer, so memory stays bounded whatever the file size. Writing goes
 * to a temporary name that is renamed once the content is flushed. Reading loads the whole text
 * under a size cap, splits it into lines and turns each one that is neither blank nor a comment
 * into an entry, where one malformed line fails the whole read.
 */
#include "engine/file_hash.h"

#include <algorithm>
#include <cstdint>

#include "engine/buffer.h"
#include "engine/cancel.h"
#include "engine/error.h"
#include "engine/file.h"
#include "engine/fs.h"
#include "engine/safe_replace.h"
#include "engine/sha256.h"
#include "engine/text_format.h"

namespace dulo {

namespace {

constexpr std::uint64_t kHashChunk = 4u << 20;
constexpr std::uint64_t kMaxChecksumFile = 16u << 20;
constexpr std::size_t kHexDigits = 64;
constexpr char kSuffix[] = ".sha256";
// The terminating zero is left out: 8 - 1 = 7.
constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Lines are quoted in messages after trailing carriage returns and spaces
// are gone, as they were when judged.
std::string withoutTrailingBlanks(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Splits a line into 64 digits, blanks, an optional marker and the name: 64 digits followed by "
// *a.bin" give the name "a.bin". The digits are stored in lower case, whatever case the line used.
ChecksumEntry parseLine(const std::string& line, const std::string& fileName) {
  // The shortest accepted line has 66 characters, which also lets substr take all 64 digits.
  if (line.size() < kHexDigits + 2) throw Error("malformed line in " + fileName + ": " + line);
  ChecksumEntry entry;
  entry.hex = fs::lowerAscii(line.substr(0, kHexDigits));
  if (!std::all_of(entry.hex.begin(), entry.hex.end(), isHexDigit))
    throw Error("malformed checksum in " + fileName + ": " + line);
  std::size_t at = kHexDigits;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  // Drops a single marker character; a second one would stay part of the name.
  if (at < line.size() && (line[at] == '*' || line[at] == '?')) ++at;
  entry.name = line.substr(at);
  // Reached when 64 digits are followed by a space and an asterisk: long enough for the first
  // test, but nothing is left for the name.
  if (entry.name.empty()) throw Error("missing file name in " + fileName + ": " + line);
  return entry;
}

}  // namespace

void hashFile(const std::string& path, unsigned char digest[32], const ProgressFn& progress) {
  File file;
  file.open(path, File::Mode::Read);
  file.adviseSequential();
  // The size is read once and fixes how much is hashed: bytes appended later are not included, and
  // a file that gets shorter raises an error.
  const std::uint64_t size = file.size();
  Buffer buffer;
  // A small file gets a buffer of its own size. An empty one gets none, skips the loop and yields
  // the digest of zero bytes.
  buffer.allocate(std::min(size, kHashChunk));
  Progress report(size, "Hashing", progress);
  Sha256 sha;
  for (std::uint64_t done = 0; done < size;) {
    Cancel::check();
    // The last round takes the remainder: 10 MiB is read as 4, 4 and 2 MiB.
    const std::uint64_t want = std::min(kHashChunk, size - done);
    const std::uint64_t got = file.readSome(done, buffer.data(), want);
    // readSome comes back short only at the end of the file.
    if (got < want) throw Error(format("%s shrank while being hashed", path.c_str()));
    sha.update(buffer.data(), got);
    done += got;
    report.add(got);
    report.tick();
  }
  report.finish();
  sha.finish(digest);
}

std::string sha256FileFor(const std::string& path) { return path + kSuffix; }

bool isChecksumFileName(const std::string& path) {
  // The length test keeps the subtraction from wrapping and refuses a bare ".sha256".
  return path.size() > kSuffixLength &&
         fs::lowerAscii(path.substr(path.size() - kSuffixLength)) == kSuffix;
}

std::string checksumLine(const unsigned char digest[32], const std::string& name) {
  // One character more than the digits, for the terminating zero that the std::string construction
  // below relies on.
  char hex[kHexDigits + 1];
  toHex(digest, hex);
  return std::string(hex) + "  " + name + "\n";
}

void writeChecksumFile(const std::string& path, const unsigned char digest[32],
                       const std::string& name) {
  const std::string temporary = path + ".tmp";
  const std::string line = checksumLine(digest, name);
  // Declared outside the try block so that the handler can still pass it to removeIfStill.
  File file;
  try {
    file = createWorkFile(temporary, File::kDefaultPermissions);
    file.writeAt(0, line.data(), line.size());
    // Flushing comes before the rename, so the final name is not given to content still waiting to
    // be written.
    file.flush();
    renameWorkFile(file, path);
  } catch (...) {
    try {
      removeIfStill(temporary, file);
    } catch (const Error&) {
      // The first failure is the one worth reporting.
    }
    // The inner handler has ended by now, so this rethrows the original failure.
    throw;
  }
}

std::vector<ChecksumEntry> readChecksumFile(const std::string& path) {
  const std::string fileName = fs::baseName(path);
  File file;
  file.open(path, File::Mode::Read);
  const std::uint64_t size = file.size();
  if (size > kMaxChecksumFile) throw Error("not a checksum file (too large): " + fileName);
  std::string text(size, '\0');
  // Cuts off the zero padding if fewer bytes arrived than the size promised.
  text.resize(file.readSome(0, text.data(), size));
  file.close();

  std::vector<ChecksumEntry> entries;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline ends at the text's end; start then becomes size + 1 and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = withoutTrailingBlanks(text.substr(start, end - start));
    // Moves on before the continue below; otherwise a skipped line would be examined forever.
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    entries.push_back(parseLine(line, fileName));
  }
  // Callers can therefore count on at least one entry.
  if (entries.empty()) throw Error("no checksums in " + fileName);
  return entries;
}

}  // namespace dulo

#include "engine/checksum/file_hash.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/checksum/sha256.h"
#include "engine/io/buffer.h"
#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/file_snapshot.h"
#include "engine/io/fs.h"
#include "engine/io/safe_replace.h"
#include "engine/io/text_format.h"

namespace dulo {

namespace {

constexpr std::uint64_t kHashChunk = 4u << 20;
constexpr std::uint64_t kMaxChecksumFile = 16u << 20;
constexpr std::size_t kHexDigits = 64;
constexpr char kSuffix[] = ".sha256";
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

// A name with a line break or a backslash would not survive the line format
// as it is, so sha256sum writes it escaped and marks the line with a leading
// backslash; names are written and read the same way here.
constexpr char kEscapedCharacters[] = "\\\n\r";

bool needsEscaping(const std::string& name) {
  return name.find_first_of(kEscapedCharacters) != std::string::npos;
}

std::string escapedName(const std::string& name) {
  std::string text;
  for (const char c : name) {
    if (c == '\\') text += "\\\\";
    else if (c == '\n') text += "\\n";
    else if (c == '\r') text += "\\r";
    else text += c;
  }
  return text;
}

// False for a backslash that starts no escape sha256sum writes.
bool unescapeName(const std::string& text, std::string& name) {
  name.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      name += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == '\\') name += '\\';
    else if (text[i] == 'n') name += '\n';
    else if (text[i] == 'r') name += '\r';
    else return false;
  }
  return true;
}

// The line as sha256sum writes it: the digest (after the backslash of an
// escaped line), the two characters "  " or " *", and the name, which is all
// the rest, blanks included. A name that starts with a space, '*' or '?', or
// ends with a space, can only be read back this way. False when the line is
// not of that form; an escaped name with an escape sha256sum never writes is
// a malformed line.
bool readStandardLine(const std::string& line, const std::string& fileName, ChecksumEntry& entry) {
  const bool escaped = !line.empty() && line[0] == '\\';
  const std::size_t first = escaped ? 1 : 0;
  const std::size_t separator = first + kHexDigits;
  if (line.size() <= separator + 2) return false;
  if (line[separator] != ' ' || (line[separator + 1] != ' ' && line[separator + 1] != '*')) {
    return false;
  }
  const std::string hex = line.substr(first, kHexDigits);
  if (!std::all_of(hex.begin(), hex.end(), isHexDigit)) return false;
  const std::string text = line.substr(separator + 2);
  entry.hex = fs::lowerAscii(hex);
  if (!escaped) {
    entry.name = text;
  } else if (!unescapeName(text, entry.name)) {
    throw Error("malformed line in " + fileName + ": " + withoutTrailingBlanks(line));
  }
  return true;
}

// Any other line, read leniently: trailing blanks gone, any run of spaces
// and tabs after the digest (or none) and one '*' or '?' marker skipped.
ChecksumEntry parseLine(const std::string& line, const std::string& fileName) {
  const bool escaped = !line.empty() && line[0] == '\\';
  const std::size_t first = escaped ? 1 : 0;
  if (line.size() < first + kHexDigits + 2) throw Error("malformed line in " + fileName + ": " + line);
  ChecksumEntry entry;
  entry.hex = fs::lowerAscii(line.substr(first, kHexDigits));
  if (!std::all_of(entry.hex.begin(), entry.hex.end(), isHexDigit))
    throw Error("malformed checksum in " + fileName + ": " + line);
  std::size_t at = first + kHexDigits;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at < line.size() && (line[at] == '*' || line[at] == '?')) ++at;
  entry.name = line.substr(at);
  if (entry.name.empty()) throw Error("missing file name in " + fileName + ": " + line);
  if (escaped && !unescapeName(line.substr(at), entry.name)) {
    throw Error("malformed line in " + fileName + ": " + line);
  }
  return entry;
}

}  // namespace

void hashFile(const std::string& path, unsigned char digest[32], const ProgressFn& progress) {
  // A pipe would block the open and never end, a device would give the
  // digest of whatever it produces: only a plain file has a digest to keep.
  // The name is looked at before the open, the handle after it, in case
  // something else took the name meanwhile. A name that is not there is left
  // to the open, which says so.
  const auto refuse = [&] { throw UsageError("File not found: " + path); };
  if (fs::exists(path) && !fs::isRegularFile(path)) refuse();
  File file;
  file.open(path, File::Mode::Read);
  if (!snapshotOf(file).regular) refuse();
  file.adviseSequential();
  const std::uint64_t size = file.size();
  Buffer buffer;
  buffer.allocate(std::min(size, kHashChunk));
  Progress report(size, "Hashing", progress);
  Sha256 sha;
  for (std::uint64_t done = 0; done < size;) {
    Cancel::check();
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
  return path.size() > kSuffixLength &&
         fs::lowerAscii(path.substr(path.size() - kSuffixLength)) == kSuffix;
}

std::string checksumLine(const unsigned char digest[32], const std::string& name) {
  char hex[kHexDigits + 1];
  toHex(digest, hex);
  if (!needsEscaping(name)) return std::string(hex) + "  " + name + "\n";
  std::string line(1, '\\');
  line += hex;
  line += "  ";
  line += escapedName(name);
  line += '\n';
  return line;
}

std::string writeChecksumFile(const std::string& path, const unsigned char digest[32],
                              const std::string& name) {
  const std::string temporary = workPathFor(path, ".tmp");
  const std::string line = checksumLine(digest, name);
  File file;
  try {
    file = createWorkFile(temporary, File::kDefaultPermissions);
    file.writeAt(0, line.data(), line.size());
    file.flush();
    return renameWorkFile(file, path);
  } catch (...) {
    try {
      removeIfStill(temporary, file);
    } catch (const Error&) {
      // The first failure is the one worth reporting.
    }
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
  text.resize(file.readSome(0, text.data(), size));
  file.close();

  std::vector<ChecksumEntry> entries;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Only the carriage return of a CR-LF line end is not part of the name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ChecksumEntry entry;
    if (readStandardLine(line, fileName, entry)) {
      entries.push_back(std::move(entry));
      continue;
    }
    line = withoutTrailingBlanks(std::move(line));
    if (line.empty() || line[0] == '#') continue;
    entries.push_back(parseLine(line, fileName));
  }
  if (entries.empty()) throw Error("no checksums in " + fileName);
  return entries;
}

}  // namespace dulo

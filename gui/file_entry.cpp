// Path texts and entries of the file list.
#include "gui/file_entry.h"

#include <algorithm>

#include "engine/container/container.h"
#include "engine/container/recovery_naming.h"
#include "engine/io/fs.h"
#include "engine/io/text_format.h"

namespace dulo {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
bool isSeparator(char c) { return c == '\\' || c == '/'; }
#else
constexpr char kSeparator = '/';
bool isSeparator(char c) { return c == '/'; }
#endif

// Where the name begins: after the last separator (and, on Windows, after a
// drive's colon).
std::size_t nameStart(const std::string& path) {
  std::size_t start = path.size();
  while (start > 0 && !isSeparator(path[start - 1])) {
#ifdef _WIN32
    if (path[start - 1] == ':') break;
#endif
    --start;
  }
  return start;
}

}  // namespace

std::string nameOf(const std::string& path) { return path.substr(nameStart(path)); }

namespace {

// The path in native form: every separator the native one, empty components
// (runs of separators) dropped.
std::string nativeForm(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
#ifdef _WIN32
  // A share's leading pair of separators is part of its name, not an empty
  // component.
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    out.append(2, kSeparator);
    i = 2;
  }
#endif
  for (; i < path.size(); ++i) {
    if (!isSeparator(path[i])) {
      out.push_back(path[i]);
    } else if (out.empty() || out.back() != kSeparator) {
      out.push_back(kSeparator);
    }
  }
  return out;
}

// A "." folder after a separator names the folder before it: "d/./a" and
// "d/a" are one file, so they are one row. A leading "." stays (it is what
// makes a relative path).
std::string withoutInnerDots(std::string path) {
  const std::string dot = std::string(1, kSeparator) + "." + kSeparator;
  for (std::size_t at = path.find(dot); at != std::string::npos; at = path.find(dot, at)) {
    path.erase(at, 2);
  }
  return path;
}

}  // namespace

std::string keyOf(const std::string& path) {
#ifdef _WIN32
  return fs::lowerAscii(withoutInnerDots(nativeForm(path)));
#else
  return withoutInnerDots(nativeForm(path));
#endif
}

std::string folderOf(const std::string& path) {
  std::string folder = nativeForm(path.substr(0, nameStart(path)));
  while (folder.size() > 1 && isSeparator(folder.back())) folder.pop_back();
  return folder;
}

std::string sizeText(const std::string& path) {
  try {
    if (!fs::isRegularFile(path)) return "-";
    return humanSize(fs::fileSize(path));
  } catch (const std::exception&) {
    return "-";
  }
}

FileEntry entryOf(const std::string& path, bool isContainer,
                  const std::array<std::uint8_t, 16>& nameHash) {
  FileEntry entry;
  entry.path = path;
  entry.key = keyOf(path);
  entry.isContainer = isContainer;
  if (isContainer) entry.nameHash = nameHash;
  entry.isRecovery = isContainer || isRecoveryFileName(path);
  const std::string name = nameOf(path);
  entry.nameKey = keyOf(name);
  entry.ownRecoveryKey = keyOf(recoveryFileFor(path));
  entry.nameRecoveryKey = keyOf(recoveryFileFor(name));
  Container::nameHashOf(name, entry.hashOfName.data());
  return entry;
}

FileEntry makeEntry(const std::string& path) {
  std::array<std::uint8_t, 16> nameHash{};
  const bool isContainer = Container::peekHead(path, nameHash.data());
  return entryOf(path, isContainer, nameHash);
}

std::vector<std::size_t> FileList::add(const std::vector<std::string>& paths) {
  std::vector<std::size_t> added;
  for (const std::string& path : paths) {
    if (fs::isDirectory(path)) continue;
    if (keys_.count(keyOf(path)) != 0) continue;
    append(makeEntry(path));
    added.push_back(entries_.size() - 1);
  }
  return added;
}

bool FileList::append(FileEntry entry) {
  if (!keys_.insert(entry.key).second) return false;
  entries_.push_back(std::move(entry));
  return true;
}

void FileList::remove(std::vector<std::size_t> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // From the last to the first, so the indexes still to go stay valid.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (*it >= entries_.size()) continue;
    keys_.erase(entries_[*it].key);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*it));
  }
}

void FileList::clear() {
  entries_.clear();
  keys_.clear();
}

}  // namespace dulo

// Path texts and entries of the file list.
#include "gui/file_entry.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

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

#ifdef _WIN32
std::string absolutePath(const std::string& path) { return fs::absolute(path); }
#else
namespace {

bool isSymbolicLink(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ignored));
}

}  // namespace

std::string absolutePath(const std::string& path) {
  // The current folder comes from the system without links in it, so a
  // leading ".." of a relative path always goes to its parent.
  const std::string whole = fs::absolute(path);
  std::string out;                  // "/a/b" so far
  std::vector<std::size_t> starts;  // where each kept component's "/" is in `out`
  std::size_t kept = 0;             // components that are names, not ".."
  for (std::size_t at = 0; at < whole.size();) {
    std::size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const std::string_view part(whole.data() + at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (starts.empty()) continue;  // the root's parent is the root
      if (kept > 0 && !isSymbolicLink(out)) {
        out.resize(starts.back());
        starts.pop_back();
        --kept;
        continue;
      }
      kept = 0;  // a ".." kept: what comes before it is no longer a name to drop
    } else {
      ++kept;
    }
    starts.push_back(out.size());
    out += '/';
    out += part;
  }
  if (out.empty()) out.push_back('/');
  // "a/" names a folder only: the trailing separator keeps that meaning.
  if (whole.size() > 1 && whole.back() == '/' && out.back() != '/') out += '/';
  return out;
}
#endif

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
  for (const std::string& given : paths) {
    const std::string path = absolutePath(given);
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

void FileList::remove(const std::vector<std::size_t>& rows) {
  // Erasing rows one by one would move the rest of the list once per row.
  removeRowsOf(entries_, rows, [this](const FileEntry& entry) { keys_.erase(entry.key); });
}

void FileList::clear() {
  entries_.clear();
  keys_.clear();
}

}  // namespace dulo

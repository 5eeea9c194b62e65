// The file list behind the desktop window: one FileEntry per row, in row
// order, and the path functions that give a row its name, folder and identity
// key. Everything a later step needs to know about a row (is it recovery data,
// the name hash of its container head, the keys pairing compares) is taken
// once when the row is added, so planning never touches the disk or parses a
// name again.
//
// Plain C++ on the engine: no toolkit types, so the list can be tested without
// a display. Used on the window's main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace dulo {

// The file name with its extension and without any folder.
std::string nameOf(const std::string& path);

// The folder part of `path`, with its volume, without a trailing separator
// (the root keeps its one); empty for a bare name.
std::string folderOf(const std::string& path);

// The identity key of a path: the path with its separators in one native form
// and no empty components. Keys are compared as text. Windows keys also ignore
// case, as its file systems do. The list gives it absolute paths
// (absolutePath), so that one file reached by several spellings is one row.
std::string keyOf(const std::string& path);

// `path` made absolute, in a form that names the same file: "." components
// and repeated separators dropped, and a ".." dropped together with the
// folder before it unless that folder is a symbolic link (through a link,
// ".." leads to the parent of the link's target, not back to where the link
// is). On Windows the system's own full-path form, which treats ".." by the
// text as the system itself does.
std::string absolutePath(const std::string& path);

// The Size cell: humanSize of the file's size, "-" when it cannot be read.
std::string sizeText(const std::string& path);

struct FileEntry {
  // Absolute (FileList::add makes it so), in the bytes the file system knows
  // the file by, which need not be UTF-8 on POSIX systems.
  std::string path;
  std::string key;      // keyOf(path)
  bool isRecovery = false;   // a container head, or a name ending in ".recovery"
  bool isContainer = false;  // the head of a separate container was read
  std::array<std::uint8_t, 16> nameHash{};  // from that head; zero otherwise
  std::string partner;  // the file the user picked for this row; empty until then

  // What pairing compares, kept with the row so that a plan over thousands
  // of rows is not spent parsing names and hashing them again.
  std::string nameKey;              // keyOf(nameOf(path))
  std::string ownRecoveryKey;       // keyOf(path + ".recovery")
  std::string nameRecoveryKey;      // keyOf(nameOf(path) + ".recovery")
  std::array<std::uint8_t, 16> hashOfName{};  // the name hash a container made for this file carries
};

// The entry of `path` with what its head said: whether it is a separate
// container and, if so, the name hash the head carries (ignored otherwise).
FileEntry entryOf(const std::string& path, bool isContainer,
                  const std::array<std::uint8_t, 16>& nameHash);

// The entry of `path`, reading only the head of the file; a file that cannot
// be opened (or does not exist) is a data row unless its name ends in
// ".recovery". Never throws for what is on disk.
FileEntry makeEntry(const std::string& path);

// Removes the elements of `items` at the indexes `rows` (any order, repeats
// and indexes past the end ignored) in one pass: the others move up over the
// gaps in order. `going` is shown each element before it goes.
template <typename Sequence, typename Going>
void removeRowsOf(Sequence& items, const std::vector<std::size_t>& rows, Going going) {
  std::vector<bool> gone(items.size(), false);
  for (const std::size_t row : rows) {
    if (row < gone.size()) gone[row] = true;
  }
  std::size_t kept = 0;
  for (std::size_t row = 0; row < items.size(); ++row) {
    if (gone[row]) {
      going(items[row]);
      continue;
    }
    if (kept != row) items[kept] = std::move(items[row]);
    ++kept;
  }
  items.resize(kept);
}

// The rows of the list. Entries live in a deque, so a reference to one stays
// valid while rows are appended (a drop during a modal question); removing
// rows invalidates references, so callers look rows up again by index.
class FileList {
 public:
  // Appends the given paths in order, each made absolute (absolutePath),
  // skipping folders and paths whose key is already in the list, without a
  // message. Returns the indexes of the rows added.
  std::vector<std::size_t> add(const std::vector<std::string>& paths);

  // Removes the rows with these indexes (any order, repeats and indexes past
  // the end ignored); the remaining rows keep their order. One pass over the
  // list, however many rows go.
  void remove(const std::vector<std::size_t>& rows);

  void clear();

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const FileEntry& operator[](std::size_t row) const { return entries_[row]; }
  FileEntry& operator[](std::size_t row) { return entries_[row]; }
  const std::deque<FileEntry>& entries() const { return entries_; }

  // Appends an entry built elsewhere (tests build entries without files); a
  // key already in the list is refused and false returned.
  bool append(FileEntry entry);

 private:
  std::deque<FileEntry> entries_;
  std::unordered_set<std::string> keys_;
};

}  // namespace dulo

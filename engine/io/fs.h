// Path and whole-file functions. All paths are UTF-8 strings. They keep no
// state, so any thread may call them. The queries (exists, isDirectory,
// isRegularFile, samePath) never fail: what cannot be read counts as false;
// the others throw Error with the path and the system's text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace dulo {
class File;
}

namespace dulo::fs {

bool exists(const std::string& path);  // links followed
bool isDirectory(const std::string& path);
bool isRegularFile(const std::string& path);

// What `path` names when it is there and not a regular file, in words:
// "folder", "character device", "block device", "FIFO" or "socket" (a pipe
// on Windows); empty for a regular file and where nothing is. Links are
// followed, so a link to a regular file counts as one. Never fails.
std::string nonRegularKind(const std::string& path);

// Failure: "cannot access <path>: ...".
std::uint64_t fileSize(const std::string& path);

// True when the file was deleted, false when it did not exist.
// Failure: "cannot delete <path>: ...".
bool remove(const std::string& path);

// Replaces `to` when it exists. Failure: "cannot rename <from> to <to>: ...".
void rename(const std::string& from, const std::string& to);

// Told the bytes copied so far after every chunk; returning false stops the
// copy with Cancelled. May be empty.
using CopyCallback = std::function<bool(std::uint64_t copied)>;

// Copies the whole of `from` (its size when the copy starts) to `to`, created
// or emptied; a `to` that is a symbolic link is refused ("cannot create <to>:
// ..."), never followed. A source that gets shorter during the copy is an
// error ("<from> shrank while being copied"), never a short copy. A `to` that
// is `from` under another name is refused before anything is written. New targets get 0644,
// narrowed to what the source grants group and others. On failure a partly
// written `to` stays; callers remove it.
//
// The fastest way the file system offers: the copy shares the source's
// storage where it can (a clone), otherwise the kernel copies, on one thread
// (the file's one writer), and only as a last resort the bytes pass through
// the process. Holes of a sparse source stay holes. The callback is called on
// the calling thread only.
void copyFile(const std::string& from, const std::string& to, const CopyCallback& callback);

// The same into `to`, a file this run made and holds open (a work file),
// through its handle and never through its name, which may stand for another
// file by now. The copy keeps the permissions `to` has.
void copyFile(const std::string& from, File& to, const CopyCallback& callback);

namespace detail {

// The ways copyFile may move bytes, each tried where the one before cannot
// serve; tests turn ways off to reach every fallback.
struct CopyWays {
  bool clone = true;     // share the source's storage
  bool kernel = true;    // copy inside the kernel
  bool holes = true;     // leave the source's holes unwritten
  unsigned threads = 0;  // ranges copied at once; 0: one writer
};

// What a copy used.
struct CopyOutcome {
  bool cloned = false;
  std::uint64_t kernelBytes = 0;    // copied inside the kernel
  std::uint64_t bufferedBytes = 0;  // read and written by the process
  std::uint64_t holeBytes = 0;      // left as holes
  unsigned writers = 0;             // threads that wrote into the target
};

CopyOutcome copyFileWith(const CopyWays& ways, const std::string& from, const std::string& to,
                         const CopyCallback& callback);
CopyOutcome copyFileWith(const CopyWays& ways, const std::string& from, File& to,
                         const CopyCallback& callback);

}  // namespace detail

// The absolute form of `path` without any normalisation ("x/../y" keeps its
// ".."); an empty path or "." is the current directory. When the current
// directory cannot be read the path comes back unchanged.
std::string absolute(const std::string& path);

// Whether `a` and `b` name the same file: by file identity when both exist,
// otherwise by their absolute texts.
bool samePath(const std::string& a, const std::string& b);

// The last component, trailing separators ignored ("a/b/" gives "b", "/" gives "").
std::string baseName(const std::string& path);

// The name the file system keeps for the file `path` names, its last
// component not followed: baseName(path) where names are matched exactly (as
// on Linux), and on Windows, which matches names whatever their letter case
// (and knows short aliases), the file's own spelling, so "A.BIN" typed for
// a.bin gives "a.bin". baseName(path) when the file cannot be read.
std::string storedName(const std::string& path);

// What comes before the last component ("a/b//c/" gives "a/b", "/x" gives "/",
// a bare name gives "").
std::string parentDir(const std::string& path);

// `a` and `b` with one separator between them; `b` is appended as it is.
std::string join(const std::string& a, const std::string& b);

// A to Z turned into a to z; every other byte (UTF-8 included) unchanged.
std::string lowerAscii(std::string text);

}  // namespace dulo::fs

// One open file with positioned reads and writes, the engine's only way to
// touch file contents. A File owns its handle and closes it when destroyed or
// reopened. It is used by one thread at a time; positioned transfers move no
// shared file position, so several File objects (one per worker) may read the
// same file at once.
//
// Failures are Error exceptions whose text names the path and, for a system
// failure, ends with ": " and the system's error text.
#pragma once

#include <cstdint>
#include <string>

namespace dulo {

class File {
 public:
  enum class Mode {
    Read = 0,       // read-only
    ReadWrite = 1,  // read-write, the file must exist
    Create = 2,     // read-write, created when missing (permissions less the umask), emptied
    // Read-write, made here and now (permissions less the umask): fails when
    // anything has the name already, a link included, so a file meant for
    // this program's own work is never one somebody else planted.
    CreateNew = 3,
    // Read-write, the file must exist, and no other program writes to it
    // while it is open (a repair that patches the file in place): on Windows
    // the open is refused while another program holds the file open for
    // writing, with Error "<path> is open in another program", and keeps
    // other writers out until it is closed. POSIX has no such sharing rule
    // and opens it as ReadWrite.
    SoleWriter = 4,
  };

  // Permission bits a file made by Mode::Create gets unless told otherwise.
  static constexpr std::uint32_t kDefaultPermissions = 0644;

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Closes what the object held, then opens `path` (close-on-exec) and resets
  // the cursor. A file that Mode::Create makes gets `permissions` less the
  // umask; an existing file keeps its own. Failure: "cannot open <path>:
  // <system text>", leaving it closed.
  void open(const std::string& path, Mode mode,
            std::uint32_t permissions = kDefaultPermissions);
  void close() noexcept;
  bool isOpen() const noexcept { return handle_ != -1; }

  // The descriptor (POSIX) or handle (Windows), for the few system calls File
  // does not wrap; -1 when closed. It stays owned by the File.
  std::intptr_t nativeHandle() const noexcept { return handle_; }

  // The path given to open(), used in every message.
  const std::string& path() const noexcept { return path_; }

  // Current length. Failure: "cannot stat <path>: ...".
  std::uint64_t size() const;

  // The permission bits (within 0777) the file grants. Failure: "cannot stat
  // <path>: ...".
  std::uint32_t permissions() const;

  // The permission bits within 07777, set-id and sticky bits included.
  // Failure: "cannot stat <path>: ...".
  std::uint32_t modeBits() const;

  // Gives the open file the permission bits `bits` (within 07777) through its
  // handle, never through a name that could have been swapped meanwhile, and
  // whatever the umask. Failure: "cannot set the permissions of <path>: ...".
  void setPermissions(std::uint32_t bits);

  // Another File on the very file this one holds open, for another thread or
  // another step of the same work: never through its name, which may stand
  // for another file by now (a work file in a shared folder). It has the
  // path of this one and a cursor of 0; it may share this one's open file
  // (and so a lock taken on either, on POSIX). `mode` is Read or ReadWrite
  // and asks for no more than this File may do. Failure: "cannot open
  // <path>: ...".
  File reopen(Mode mode) const;

  // Whether `path` (its last component not followed) names this open file.
  // Never fails: a name that cannot be read is not this file.
  bool isAt(const std::string& path) const noexcept;

  // Takes an exclusive advisory lock on the open file, held until it is
  // closed; false when another open of the file holds one. A file system that
  // offers no locks counts as locked. Failure: "cannot lock <path>: ...".
  bool tryLock();

  // The same as a shared lock: any number of them at once, never beside an
  // exclusive one. Failure: "cannot lock <path>: ...".
  bool tryLockShared();

  // Reads up to `n` bytes at `offset`; returns fewer only at the end of the
  // file. Failure: "read error in <path>: ...".
  std::uint64_t readSome(std::uint64_t offset, void* buffer, std::uint64_t n);

  // Reads exactly `n` bytes or throws "<path> is shorter than expected (wanted
  // N bytes at offset O, got G)".
  void readAt(std::uint64_t offset, void* buffer, std::uint64_t n);

  // Writes all `n` bytes at `offset`, growing the file as needed; 0 bytes do
  // nothing, even on a closed File. Failure: "write error in <path>: ...".
  void writeAt(std::uint64_t offset, const void* data, std::uint64_t n);

  // Forces the data to stable storage. File systems and special files that
  // cannot sync are not an error. Failure: "cannot flush <path>: ...".
  void flush();

  // Shortens the file or extends it with zeros. Failure: "cannot resize <path>: ...".
  void resize(std::uint64_t length);

  // Tells the system the whole file will be read in order; never fails.
  void adviseSequential() noexcept;

  // Append position for callers that append (the container writer, the
  // self-test): 0 after open(); File itself never reads or moves it.
  std::uint64_t cursor = 0;

 private:
  // A descriptor on POSIX, a handle on Windows; -1 (the invalid handle value
  // there too) when closed.
  std::intptr_t handle_ = -1;
  std::string path_;
};

}  // namespace dulo

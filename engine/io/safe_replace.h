// The files this program makes for its own work (a repaired copy, a container
// or checksum file being written) and how they take the place of another:
// named to fit the file system beside the file they are for, made new and
// exclusively, never through a name somebody else planted, and moved only
// while their name still is the file that was written. Also the second name
// a repair gives the damaged file before the swap, and the removal of a
// backup only while it is still the one this run made.
//
// No state; any thread may call these. The queries never fail; the limits of
// a file system that cannot be read are taken as the common ones (255 per
// name).
#pragma once

#include <cstdint>
#include <string>

#include "engine/io/file.h"

namespace dulo {

// Work names: a name of 243 to 255 bytes is a fine file name that its work
// name ("<file>.recovery.tmp", "<file>.repaired.tmp", the "<file>.damaged"
// step of a repair that keeps no backup), a few bytes longer, would push
// past the file system's limit.

// How far a path is over what its folder's file system takes.
struct NameFit {
  std::uint64_t excess = 0;  // 0: it fits
  std::uint64_t limit = 0;   // what is allowed, in the unit of nameUnit
  bool wholePath = false;    // the path as a whole is too long, not its last name
};

// Of the absolute `path`: its last component against the folder's name limit
// (pathconf's _PC_NAME_MAX on POSIX), then the whole path against the path
// limit.
NameFit nameFit(const std::string& path);

// The unit the limits count in, for `count` of them: "byte(s)" (POSIX) or
// "character(s)" (Windows, UTF-16 units).
const char* nameUnit(std::uint64_t count);

// Where a work file for `finalPath` goes: `finalPath` followed by `suffix`
// when that fits, otherwise a shorter name in the same folder that is still
// unique to the final name and shows what it is: the start of the final name,
// "~", 16 hexadecimal digits of a hash of the whole final name, and `suffix`
// (e.g. "<first 221 bytes>~0123456789abcdef.repaired.tmp"). The same final
// name always gives the same work name, so a run finds what an interrupted
// one left. Callers make and move the file as any other work file
// (createWorkFile, renameWorkFile).
std::string workPathFor(const std::string& finalPath, const std::string& suffix);

// Opens a new file at `path` for this run's work: whatever has the name
// already (a stale file of an interrupted run, a planted link) is removed
// first - a link itself, never what it points at - and the file is then made
// exclusively, with `permissions` less the umask. Failures: those of
// fs::remove (a folder under that name, say) and "cannot open <path>: ..."
// (also when something took the name between the two steps).
File createWorkFile(const std::string& path, std::uint32_t permissions);

// Renames the open `file` to `to` (replacing a file or link there, never
// following it) once its name has been checked to still be that file.
// Returns what the user must be told of a file the replacement left behind:
// empty, or - on Windows, where a `to` that is open can only be replaced by
// moving it to a name of its own and deleting it from there - that name and
// why it could not be deleted. Error "<path> is no longer the file this run
// wrote - it was left where it is" when the name was swapped meanwhile, "<to>
// is in use by another program" when another program holds `to` so that it
// cannot be replaced (Windows), and the failures of fs::rename.
[[nodiscard]] std::string renameWorkFile(const File& file, const std::string& to);

// Gives the file at `path` the second name `backup` (a hard link). False when
// the file system has no hard links; Error "cannot link <path> to <backup>:
// ..." for any other failure.
bool linkAs(const std::string& path, const std::string& backup);

// Deletes `path` only while it still names the open `file`; true when it did.
// Failure: "cannot delete <path>: ...".
bool removeIfStill(const std::string& path, const File& file);

// The absolute path of the file `path` names once every link is followed;
// `path` itself when it cannot be resolved (it does not exist, say).
std::string resolvedPath(const std::string& path);

// Whether `path` is a symbolic link.
bool isLink(const std::string& path);

// Whether this process may open `path` for writing now.
bool canWrite(const std::string& path);

namespace detail {

// The platform's part: the limits of the folder `folder` (0: no limit) and
// the length of a text in their unit.
struct NameLimits {
  std::uint64_t name = 255;
  std::uint64_t path = 0;
};
NameLimits nameLimitsIn(const std::string& folder);
std::uint64_t nameLength(const std::string& text);

}  // namespace detail

}  // namespace dulo

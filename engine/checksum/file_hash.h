// SHA-256 digests of whole files and the `.sha256` sidecar files that hold
// them in the line format of the common sha256sum tool: 64 lower-case hex
// digits, two spaces, the name, a line feed; a name holding a backslash, a
// line feed or a carriage return is written as that tool does: the line
// starts with a backslash and the name has them as \\, \n and \r. Sidecars
// written here pass `sha256sum -c`; lines that tool writes (text or binary
// markers, escaped or not) read back.
//
// Threads: every function runs on the calling thread and keeps no state;
// hashFile reports progress on that thread only.
#pragma once

#include <string>
#include <vector>

#include "engine/io/progress.h"

namespace dulo {

// One line of a checksum file.
struct ChecksumEntry {
  std::string hex;   // the 64-digit digest, lower case
  std::string name;  // the file name (unescaped when the line is escaped; may hold spaces)
};

// The SHA-256 of the file at `path` (its size when hashing starts) into
// `digest`, reported to `progress` (may be empty) under "Hashing". Anything
// but a regular file (a folder, device, pipe or socket; links are followed)
// is refused with UsageError "File not found: <path>" before it is read, and
// a pipe is never opened; a missing file fails to open ("cannot open ..."). A file that
// gets shorter while it is read is an Error ("<path> shrank while being
// hashed"), never the digest of what was read. On any failure, Cancelled
// included, `digest` is not written.
void hashFile(const std::string& path, unsigned char digest[32], const ProgressFn& progress);

// `path` followed by ".sha256".
std::string sha256FileFor(const std::string& path);

// Whether the whole path ends in ".sha256" (any ASCII letter case) and is
// longer than that suffix.
bool isChecksumFileName(const std::string& path);

// The checksum line of `digest` and `name`, with its line feed.
std::string checksumLine(const unsigned char digest[32], const std::string& name);

// Writes the single checksum line as the whole of `path`. The line goes to
// `path` + ".tmp" (or a shorter work name where that does not fit) first, is
// flushed to disk and then renamed over `path`, so a full disk or a crash
// never leaves a truncated sidecar where a good one stood. On failure the
// temporary file is removed and `path` is untouched. Returns what the user
// must be told of a file replacing an older sidecar left behind (see
// renameWorkFile): usually empty.
std::string writeChecksumFile(const std::string& path, const unsigned char digest[32],
                              const std::string& name);

// The entries of a checksum file in file order. A line in the form
// sha256sum writes - the digest, "  " or " *", the name - gives the name
// exactly as it stands, leading and trailing spaces included; only the CR of
// a CR-LF line end is dropped. Other lines are read leniently: empty lines
// and lines that begin with '#' are skipped, trailing spaces and CRs dropped,
// and one space, tabs or no blank at all after the digest and a '*' or '?'
// marker before the name accepted. An escaped line with a backslash that
// starts no \\, \n or \r is malformed. Errors (the file named by its base
// name, a bad line quoted without its trailing blanks): "not a checksum file
// (too large): ", "malformed line in ", "malformed checksum in ", "missing
// file name in ", "no checksums in ".
std::vector<ChecksumEntry> readChecksumFile(const std::string& path);

}  // namespace dulo

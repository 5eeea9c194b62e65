// Pairing a data file with the file that holds its recovery container: a
// separate `.recovery` file, a `.recovery` file given as the input, a
// container embedded at the end of the data file (an `.enc` archive written
// with recovery data), or a file named with `--recovery`. Every command that
// reads a container starts here; the `Pairing` is then its description of the
// file and its recovery data.
//
// Threads: no shared state; a `Pairing` owns no open file and, once built, is
// read-only and may be shared by reference.
#pragma once

#include <cstdint>
#include <string>

#include "engine/container/container.h"
#include "engine/io/file.h"
#include "engine/io/file_snapshot.h"

namespace dulo {

struct Pairing {
  std::string dataPath;       // the protected file, or the file carrying the container
  std::string containerPath;  // the file holding the container; dataPath when embedded
  uint64_t containerStart = 0;  // where the head begins in the container file
  uint64_t containerEnd = 0;    // just past the trail
  uint64_t bytesAfter = 0;      // bytes of the container file after containerEnd
  bool embedded = false;
  Container container;
  // The container file as it was when the container was read, for a later
  // step that must know whether it is still that file.
  FileSnapshot containerState;
};

// Finds and parses the container at the end of `containerPath`: for an
// embedded one at 32 bytes before the end, then at the end; for a separate
// one at the end; then by a bounded backward search over the last 1 MiB.
// Throws `Error`: the parser's text for a damaged container at a candidate
// end, "not a recovery file: NAME" or "no readable recovery data at the end
// of NAME" when nothing is found, and the refusals of a container of the
// wrong kind or one with data before it.
Pairing pairingFor(const std::string& dataPath, const std::string& containerPath, bool embedded);

// The same for the container in `containerFile`, open (its path names it in
// the pairing and in messages), read through its handle and never through
// its name.
Pairing pairingFor(const std::string& dataPath, File& containerFile, bool embedded);

// The input of a command: a data file (its `.recovery` sidecar, else an
// embedded container) or a `.recovery` file (with the data file it names).
// `UsageError` for a missing file or no recovery data; `Error` for a damaged
// container.
Pairing resolvePairing(const std::string& path);

// The input together with the file named by `--recovery`.
Pairing resolvePairing(const std::string& path, const std::string& recoveryPath);

// For commands that read only the container: a data file with its sidecar
// or embedded container, a `.recovery` file (its data file need not exist),
// or any file that is itself a container.
Pairing containerOnly(const std::string& path);

}  // namespace dulo

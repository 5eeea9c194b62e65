// The naming rule that ties a data file to its separate recovery container,
// "<file>.recovery", and the whole-file copy with progress that repair uses.
// The naming functions keep no state; any thread may call them.
#pragma once

#include <string>

#include "engine/io/progress.h"

namespace dulo {

class File;

// `path` followed by ".recovery".
std::string recoveryFileFor(const std::string& path);

// `path` without its last nine characters (the length of ".recovery"); it does
// not look at what it removes, so check isRecoveryFileName first. A path
// shorter than that comes back unchanged.
std::string originalFileFor(const std::string& path);

// Whether the last component of `path`, ignoring ASCII case, ends in
// ".recovery" and is longer than that (".recovery" alone is not one).
bool isRecoveryFileName(const std::string& path);

// Copies `source` to `target` (created or replaced), reporting to `progress`
// under `label` at most every 200 ms plus a final (size, size). Stops with
// Cancelled when the cancel flag is set; a partly written target stays for the
// caller to remove. Errors are those of fs::fileSize and fs::copyFile. Calls
// `progress` only on the calling thread.
void copyWithProgress(const std::string& source, const std::string& target, const char* label,
                      const ProgressFn& progress);

// The same into `target`, a work file this run holds open, through its
// handle and never through its name.
void copyWithProgress(const std::string& source, File& target, const char* label,
                      const ProgressFn& progress);

}  // namespace dulo

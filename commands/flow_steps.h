// The small steps every command flow shares: path checks, the --exhaustive
// check, the codec and thread texts of the report, the SHA-256 line and where
// create writes a container. They write through the current sink.
//
// Threads: called on a command's thread. The system runs one command at a
// time per process, so the once-per-process thread detail needs no lock.
#pragma once

#include <string>

#include "commands/options.h"
#include "engine/container/params.h"

namespace dulo {

// "codec: Tessera V2 native, crc32: <routine>, sha256: <routine>, gf256:
// <path>".
std::string codecLine();

// Where create writes the container for `file`: the absolute --recovery path
// when given, otherwise "<name>.recovery" in the absolute --output folder or
// beside the file.
std::string recoveryPathFor(const Options& options, const std::string& file);

// The thread text of a plan: its full description the first time in the
// process, only "N thread(s)" after that.
std::string threadsLine(const ThreadPlan& plan);

// Prints "SHA-256: <digest>  <name>" for the file at `path`, with hashing
// progress unless `quiet`. Errors are those of hashFile.
void printFileHash(bool quiet, const std::string& path);

// The absolute input path. UsageError "Missing input file." when there is
// none, "File not found: <path>" when nothing exists there.
std::string requireInput(const Options& options);

// The absolute --recovery path; UsageError "Recovery file not found: <path>"
// when it is not a regular file.
std::string requireRecoveryFile(const Options& options);

// The absolute form of `path`; UsageError "Not a directory: <path>" when it
// is not a folder.
std::string requireDirectory(const std::string& path);

// Refuses a file to write at `path` (absolute) when something that is not a
// regular file is there - a device, a FIFO, a socket, a folder - which a file
// put in its place would destroy; a link to a regular file is fine. UsageError
// "<option> names a <kind> (<path>) - dulo writes regular files only.", or,
// with no option (`option` empty), "<path> is a <kind> - dulo writes regular
// files only.".
void requireFileTarget(const std::string& option, const std::string& path);

// Refuses a final name that cannot exist where it is to go (absolute `path`),
// before any work: UsageError "<what> <name> is <n> bytes too long for this
// file system, which takes names of up to <limit> - <remedy>", or for a
// path beyond the system's limit "<what> <path> is <n> bytes longer than the
// <limit> a path may have here - <remedy>".
void requireNameFits(const std::string& path, const std::string& what, const std::string& remedy);

// Refuses --exhaustive together with --no-gap-scan or --shift (UsageError),
// and warns once through the current sink that an exhaustive search can run
// for days. Does nothing without --exhaustive.
void checkExhaustive(const Options& options);

}  // namespace dulo

// Task planning: the rows of the file list turned into the units of work of
// one run. A recovery file in the list normally belongs to a data file in the
// list; planning pairs the two, so the data file is processed with it and the
// recovery row is not processed on its own (it is "absorbed").
//
// plan() runs after every change of the list or the options, so it works from
// the entries alone (their keys were taken when the rows were added) and asks
// the disk at most once per data row that found no recovery file of its own
// in the list. Plain C++, main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "commands/options.h"
#include "gui/file_entry.h"

namespace dulo {

struct PlanItem {
  std::int64_t row = 0;  // the list row the item comes from
  std::string file;      // the command's input
  std::string recovery;  // the recovery file to name; empty: the command's default
};

struct Plan {
  std::vector<PlanItem> items;                  // ascending by row
  std::map<std::int64_t, std::int64_t> absorbed;  // recovery row -> the data row that took it
  // Create only: recovery files nobody took, left out because create refuses
  // a recovery file as its input; ascending.
  std::vector<std::int64_t> recoveryLeftOut;
};

// Whether a file exists at a path; the planner asks it about a data file's
// own "<file>.recovery".
using FileProbe = std::function<bool(const std::string& path)>;

// Whether a regular file is at `path` (the probe of the real window).
bool regularFileExists(const std::string& path);

// The plan of `cmd` (one of the six processing commands) over `list`.
//
// Hash: every row an item of its own, nothing absorbed. Otherwise each data
// row, in row order, takes a free recovery row: first every data row its own
// "<file>.recovery" (same key); then, for the rows still without one and in
// row order, a row whose own "<file>.recovery" exists on disk keeps that,
// else it takes a recovery row of the same file name in another folder, else
// a container whose head carries the hash of its name, else its partner.
// A recovery file another folder keeps is never taken while the file's own is
// there: a repair would rebuild one folder's file from another's contents.
// Recovery rows nobody took become items, except under create, which leaves
// out the ones named as recovery files (it would refuse them) and protects a
// container kept under a name of its own like any file. A recovery file in
// the default place of its item's file is not named. Every row ends up in
// exactly one of items, absorbed and recoveryLeftOut.
Plan plan(const FileList& list, Cmd cmd, const FileProbe& exists = regularFileExists);

// Two or more items of one run that would write the same file, each
// replacing what the one before wrote.
struct SharedOutput {
  std::string path;               // as the commands would write it (absolute)
  std::vector<std::int64_t> rows;  // the rows of those items, ascending
};

// The options the task of `item` runs with: `base` (the options pane's) with
// the item's input and recovery file.
Options taskOptions(const Options& base, const PlanItem& item);

// The files the task would write for `cmd`, given its options: the
// container (create), the repaired file or copy (repair), the checksum file
// (hash with --write). Absolute, without touching the disk.
std::vector<std::string> outputsOf(Cmd cmd, const Options& task);

// Every file that two or more items of `plan` would write, in the order of
// their first item. Empty when the run may go ahead.
std::vector<SharedOutput> sharedOutputs(const Plan& plan, Cmd cmd, const Options& base);

// The refusal shown for a shared output, naming its path.
std::string sharedOutputMessage(const SharedOutput& shared);

// The status bar's summary of the list under a plan: how many files the
// command line stands for and how many recovery rows go with other rows.
std::string listStatusText(const Plan& plan);

}  // namespace dulo

// The files the items of one run would write, and the refusal when two write
// the same one: the second would silently replace the first's result (two
// same-named files with one output folder, several repairs with one output
// file).
#include <unordered_map>

#include "commands/flow_steps.h"
#include "engine/checksum/file_hash.h"
#include "engine/container/recovery_naming.h"
#include "engine/io/fs.h"
#include "engine/io/text_format.h"
#include "gui/plan.h"

namespace dulo {

Options taskOptions(const Options& base, const PlanItem& item) {
  Options task = base;
  task.input = item.file;
  task.recovery = item.recovery;
  return task;
}

std::vector<std::string> outputsOf(Cmd cmd, const Options& task) {
  if (task.input.empty()) return {};
  switch (cmd) {
    case Cmd::Create:
      return {recoveryPathFor(task, task.input)};
    case Cmd::Repair: {
      if (!task.output.empty() && !task.inPlace) return {fs::absolute(task.output)};
      // A recovery file given as the input repairs the file it is named for.
      const bool byName = task.recovery.empty() && isRecoveryFileName(task.input);
      return {fs::absolute(byName ? originalFileFor(task.input) : task.input)};
    }
    case Cmd::Hash:
      if (!task.write) return {};
      if (task.output.empty()) return {sha256FileFor(fs::absolute(task.input))};
      return {fs::join(fs::absolute(task.output), fs::baseName(task.input) + ".sha256")};
    default:
      return {};
  }
}

std::vector<SharedOutput> sharedOutputs(const Plan& plan, Cmd cmd, const Options& base) {
  std::vector<SharedOutput> found;
  std::unordered_map<std::string, std::size_t> byKey;  // key of an output -> index in found
  for (const PlanItem& item : plan.items) {
    for (const std::string& path : outputsOf(cmd, taskOptions(base, item))) {
      const auto [it, fresh] = byKey.emplace(keyOf(path), found.size());
      if (fresh) found.push_back({path, {}});
      std::vector<std::int64_t>& rows = found[it->second].rows;
      if (rows.empty() || rows.back() != item.row) rows.push_back(item.row);
    }
  }
  std::erase_if(found, [](const SharedOutput& shared) { return shared.rows.size() < 2; });
  return found;
}

std::string sharedOutputMessage(const SharedOutput& shared) {
  return format(
      "%zu of the files would be written to the same file, each replacing the one before:\n\n"
      "%s\n\nNothing was run. Process them in separate runs, or choose another place to write to.",
      shared.rows.size(), shared.path.c_str());
}

}  // namespace dulo

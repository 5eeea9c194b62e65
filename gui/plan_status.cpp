// The status bar's summary of the file list under the current plan.
#include "engine/io/text_format.h"
#include "gui/plan.h"

namespace dulo {

std::string listStatusText(const Plan& plan) {
  const std::size_t n = plan.items.size();
  std::string text = n > 1    ? format("%zu files - the line shown is for the first.", n)
                     : n == 1 ? std::string("1 file.")
                              : std::string("Drop files here, or use Add.");
  const std::size_t k = plan.absorbed.size();
  if (k == 1) text += format("  %zu recovery file in the list goes with its file.", k);
  if (k > 1) text += format("  %zu recovery files in the list go with their files.", k);
  return text;
}

}  // namespace dulo

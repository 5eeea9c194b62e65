/*
 * Builds the environment and pointer arrays for starting child processes, and reruns chosen tests
 * through rerunSelf.
 */
#include "support/rerun_self.h"

namespace dulo::test {

std::vector<std::string> childEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env = processEnvironment();
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    // The = is part of the comparison, so "A=1" replaces "A=0" but leaves "AB=2". Erasing before
    // adding lets the later of two changes to one name win.
    std::erase_if(
        env, [&](const std::string& v) { return v.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

ChildRun rerunTests(const std::string& filter, const std::vector<std::string>& environment) {
  return rerunSelf({"--gtest_filter=" + filter, "--gtest_brief=1"}, environment);
}

}  // namespace dulo::test

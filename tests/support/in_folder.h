// The current folder changed for one test and put back when it ends; for the
// tests of relative paths. One test thread at a time: the current folder is
// the whole process's.
#pragma once

#include <filesystem>
#include <string>

namespace dulo::test {

class InFolder {
 public:
  explicit InFolder(const std::string& dir) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InFolder() { std::filesystem::current_path(before_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path before_;
};

}  // namespace dulo::test

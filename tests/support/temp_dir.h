// A fresh directory for one test, removed with everything in it when the test
// ends, plus small whole-file helpers. One test thread uses one TempDir.
#pragma once

#include <string>

namespace dulo::test {

class TempDir {
 public:
  // Made under $TMPDIR (or /tmp) with a unique name; a failure fails the test.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `name` inside the directory (not created).
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Whole-file helpers for setting up and checking test files; they throw
// std::runtime_error on failure.
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

// `size` bytes that differ from position to position (and from `seed` to
// seed), so that misplaced data cannot compare equal by accident.
std::string patternBytes(std::size_t size, unsigned seed = 1);

}  // namespace dulo::test

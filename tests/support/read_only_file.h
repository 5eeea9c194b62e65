// Makes a file impossible to open for writing for as long as the guard lives,
// for tests of operations that must only read it. An ordinary user gets the
// write bits taken away; root, whom permission bits do not stop, gets the
// file system's immutable flag instead. The guard puts the file back as it
// was, so the test's directory can be removed.
//
// Threads: one test thread per guard.
#pragma once

#include <string>

namespace dulo::test {

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(std::string path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // False when the file system offers no way to do it (a test then skips).
  bool active() const { return active_; }

 private:
  std::string path_;
  bool active_ = false;
  bool immutable_ = false;
  unsigned mode_ = 0;
};

}  // namespace dulo::test

// A directory of the process's own, made fresh under a shared temporary
// directory (/tmp, say) for the self-test's and the bench's files. Their
// file names are predictable and the files are opened to be truncated; in a
// directory only this user can enter, no one else can plant a link or a
// file under one of those names beforehand.
//
// Threads: one owner; no shared state.
#pragma once

#include <string>

namespace dulo {

class WorkDirectory {
 public:
  // Makes "<parent>/<prefix>XXXXXX" with a unique suffix, readable and
  // writable by this user only. Throws Error "cannot create a working
  // directory in <parent>: <reason>".
  WorkDirectory(const std::string& parent, const std::string& prefix);
  // Removes the directory unless kept; one that is not empty stays (errors
  // are ignored: leftovers must not turn a finished run into a failure).
  ~WorkDirectory();
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

  const std::string& path() const { return path_; }
  // Leaves the directory in place when the object ends.
  void keep() { keep_ = true; }

 private:
  std::string path_;
  bool keep_ = false;
};

}  // namespace dulo

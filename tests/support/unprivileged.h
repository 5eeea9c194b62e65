// Runs the rest of a test as an ordinary user, so that permission bits bind
// as they do for the people who use the program: root, whom they do not
// stop, hands the test's directory to an unprivileged user and takes that
// user's identity (effective ids only) until the guard ends. Anyone else
// stays who they are.
//
// Threads: one test thread per guard; the identity is the whole process's.
#pragma once

#include <string>

namespace dulo::test {

class Unprivileged {
 public:
  // Gives `dir` and everything in it to the unprivileged user first.
  explicit Unprivileged(const std::string& dir);
  ~Unprivileged();
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;

  // False when root could not become another user here (a test then skips).
  bool active() const { return active_; }

 private:
  bool active_ = false;
  bool switched_ = false;
};

}  // namespace dulo::test

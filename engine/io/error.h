// The three exception types through which every failure of the engine, the
// command layer and the front ends travels. Any thread may throw and catch
// them; a worker's exception is carried to the command's thread by the
// ordered runner.
//
// Because UsageError and Cancelled derive from Error, a handler that must tell
// them apart catches Cancelled and UsageError before Error.
#pragma once

#include <stdexcept>
#include <string>

namespace dulo {

// A processing failure: I/O, a bad container, out of memory, a codec failure.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// An error in the request itself: an unknown option or a bad value, a missing
// file or one of the wrong kind, options that exclude each other.
class UsageError : public Error {
 public:
  explicit UsageError(const std::string& message) : Error(message) {}
};

// Memory that could not be had: `subject` says where ("out of memory in the
// Tessera decoder"), `advice` what helps ("reduce --threads"); the text is
// "<subject> (<advice>)". What helps depends on how many threads the work
// ran, which the thrower may not know, so the operation that does words the
// advice again (see adviseOnMemory in the engine's operations).
class OutOfMemory : public Error {
 public:
  OutOfMemory(const std::string& subject, const std::string& advice)
      : Error(subject + " (" + advice + ")"), subject_(subject) {}
  const std::string& subject() const { return subject_; }

 private:
  std::string subject_;
};

// A run stopped by the cancel flag. Its text is fixed so that every front end
// words a cancellation the same way.
class Cancelled : public Error {
 public:
  Cancelled() : Error("canceled") {}
};

}  // namespace dulo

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

// A run stopped by the cancel flag. Its text is fixed so that every front end
// words a cancellation the same way.
class Cancelled : public Error {
 public:
  Cancelled() : Error("canceled") {}
};

}  // namespace dulo

// The parts of File that are the same on every platform.
#include "engine/io/file.h"

#include <utility>

#include "engine/io/error.h"
#include "engine/io/text_format.h"

namespace dulo {

File::~File() { close(); }

// Leaves `other` closed with a cursor of 0: its handle becomes -1, so its destructor cannot close
// the descriptor this object now owns.
File::File(File&& other) noexcept
    : cursor(std::exchange(other.cursor, 0)), handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  // Moving a File onto itself must do nothing, since close() would drop the very handle about to
  // be taken over.
  if (this != &other) {
    close();
    cursor = std::exchange(other.cursor, 0);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

void File::readAt(std::uint64_t offset, void* buffer, std::uint64_t n) {
  // A short count means the file ended: 10 bytes wanted at offset 95 of a 100-byte file give 5 and
  // throw.
  const std::uint64_t got = readSome(offset, buffer, n);
  if (got != n) {
    throw Error(format("%s is shorter than expected (wanted %llu bytes at offset %llu, got %llu)",
                       path_.c_str(), static_cast<unsigned long long>(n),
                       static_cast<unsigned long long>(offset),
                       static_cast<unsigned long long>(got)));
  }
}

}  // namespace dulo

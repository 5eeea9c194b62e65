// The safe replacement functions that are the same on every platform.
#include "engine/io/safe_replace.h"

#include "engine/io/fs.h"

namespace dulo {

File createWorkFile(const std::string& path, std::uint32_t permissions) {
  // Removing a name removes a link itself; what it pointed at is not touched.
  fs::remove(path);
  File file;
  file.open(path, File::Mode::CreateNew, permissions);
  return file;
}

bool removeIfStill(const std::string& path, const File& file) {
  if (!file.isAt(path)) return false;
  return fs::remove(path);
}

}  // namespace dulo

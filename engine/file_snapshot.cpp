#include "engine/file_snapshot.h"

#include "engine/error.h"
#include "engine/file.h"
#include "engine/text_format.h"

namespace dulo {

void requireUnchangedSince(const FileSnapshot& before, const File& file, std::uint64_t expectedSize) {
  // The handle shows writes and growth; the name shows a file put in its place.
  if (before.size != expectedSize || snapshotOf(file) != before ||
      snapshotOf(file.path()) != before) {
    throw Error(format("%s changed while it was being read; no recovery data was written",
                       file.path().c_str()));
  }
}

}  // namespace dulo

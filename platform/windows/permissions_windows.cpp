// Part of permissions.h.
// Windows body of copyPermissions: a file there has no owner the copy could
// differ in and no set-id bits, so only what the bits stand for (read-only)
// is carried over.
#include "engine/io/permissions.h"

namespace dulo::fs {

void copyPermissions(const File& from, File& to) { to.setPermissions(from.modeBits()); }

}  // namespace dulo::fs

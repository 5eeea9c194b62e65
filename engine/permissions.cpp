// copyPermissions, through the File handles.
#include "engine/permissions.h"

namespace dulo::fs {

void copyPermissions(const File& from, File& to) { to.setPermissions(from.modeBits()); }

}  // namespace dulo::fs

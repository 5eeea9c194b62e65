// The permission bits of a repaired file: a repair hands the user back a file
// that grants exactly what the damaged one granted, whatever the umask or the
// copy routine would have given a new file. Both files are open, so the bits
// are read and set through their handles, never through a name that could
// have been swapped. No state; any thread may call it.
#pragma once

#include "engine/file.h"

namespace dulo::fs {

// Gives `to` the permission bits (within 07777) of `from`. Failures: "cannot
// stat <from>: ..." and "cannot set the permissions of <to>: ...".
void copyPermissions(const File& from, File& to);

}  // namespace dulo::fs

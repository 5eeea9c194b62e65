// The permission bits of a repaired file: a repair hands the user back a file
// that grants exactly what the damaged one granted, whatever the umask or the
// copy routine would have given a new file. No state; any thread may call it.
#pragma once

#include <string>

namespace dulo::fs {

// Gives `to` the permission bits (within 07777) of `from`. Failures: "cannot
// access <from>: ..." and "cannot set the permissions of <to>: ...".
void copyPermissions(const std::string& from, const std::string& to);

}  // namespace dulo::fs

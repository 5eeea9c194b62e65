// The permission bits and owners of a repaired file: a repair hands the user
// back a file that grants exactly what the damaged one granted, whatever the
// umask or the copy routine would have given a new file, and never more.
// Both files are open, so owners and bits are read and set through their
// handles, never through a name that could have been swapped. No state; any
// thread may call it.
#pragma once

#include "engine/io/file.h"

namespace dulo::fs {

// Gives `to` the owner and group of `from` where the system lets this
// process (root may, as cp -p and install do; a user may only choose a group
// of their own), then the permission bits (within 07777) of `from`. When the
// owner or the group could not be carried over, the set-user-id and
// set-group-id bits are left out, so that nobody gets a program that runs
// with another user's rights. Failures: "cannot stat <path>: ..." and
// "cannot set the permissions of <to>: ...".
void copyPermissions(const File& from, File& to);

}  // namespace dulo::fs

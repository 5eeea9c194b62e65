// The process's environment variables as UTF-8, like every other text of the
// program. On Windows they are read as the system keeps them, in UTF-16: the
// C runtime's narrow copy holds them in the ANSI code page, which has no
// letters for most names (a profile folder named after its user, say) and
// would hand back a path that names nothing.
//
// Threads: any thread; nothing here writes the environment.
#pragma once

#include <optional>
#include <string>

namespace dulo {

// The value of the variable `name` (ASCII), or nothing when it is not set. A
// variable set to an empty value gives an empty text.
std::optional<std::string> environmentVariable(const char* name);

}  // namespace dulo

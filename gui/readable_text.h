// Text of the engine's for the window. Report lines and paths are UTF-8,
// except that a POSIX file name is whatever bytes the file system holds, and
// the toolkit shows nothing at all of a text that is not valid UTF-8. Plain
// C++, any thread.
#pragma once

#include <string>

namespace dulo {

// `text` with every byte that is not part of a valid UTF-8 sequence written
// as \xNN (upper-case hex), so that a name keeps every readable character and
// two names that differ in such a byte still read differently.
std::string readableText(const std::string& text);

}  // namespace dulo

// How much of a text is valid UTF-8. A POSIX file name is whatever bytes the
// file system holds, so a name need not be UTF-8, and a text shown to a person
// or pasted into a shell has to say which of its bytes are not. Pure; any
// thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace dulo {

// The length of the valid UTF-8 sequence that starts at `at` (1 to 4), or 0
// when the byte there starts none: no overlong forms, no surrogates, nothing
// past U+10FFFF, no sequence cut short by the end of the text.
std::size_t utf8SequenceAt(std::string_view text, std::size_t at);

// Whether the sequence of `length` bytes at `at` is a control character:
// U+0000 to U+001F, U+007F and U+0080 to U+009F.
bool isControlSequence(std::string_view text, std::size_t at, std::size_t length);

}  // namespace dulo

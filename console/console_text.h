// How the console program's text reaches the screen. Its texts are UTF-8. A
// file or a pipe gets those bytes as they are; a Windows console window is
// written through the console's own wide interface instead, the text turned
// into UTF-16, because the C runtime's narrow output reaches it byte by byte
// and shows every byte of a letter outside ASCII as a character of its own,
// whatever the output code page.
//
// Threads: the main thread, like everything that writes to the terminal.
#pragma once

#include <cstdio>
#include <string>

namespace dulo {

// Whether `stream` is a console window that writeText writes to through the
// wide interface: only on Windows, never for a file or a pipe.
bool isConsoleWindow(std::FILE* stream);

// Writes all of `text` to `stream` and flushes it; false when not all of it
// could be written.
bool writeText(std::FILE* stream, const std::string& text);

}  // namespace dulo

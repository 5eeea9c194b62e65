// The bridge between the engine's UTF-8 paths and the wide Windows file
// interface, and the wording of Windows error codes. No state; any thread may
// call these.
#pragma once

#include <string>

namespace dulo {

// UTF-8 to UTF-16 without any change of shape; an empty text stays empty.
// Invalid UTF-8 is refused: Error "invalid UTF-8 in path: <text>".
std::wstring toWide(const std::string& text);

// UTF-16 to UTF-8; an empty text stays empty.
std::string fromWide(const std::wstring& text);

// The path handed to every wide file call: made full against the current
// directory, "/" turned into "\", and given the long-path prefix ("\\?\" for
// drive paths, "\\?\UNC\" for network paths) so that no classic length limit
// applies. A path that carries the prefix already is left as it is.
// Invalid UTF-8: Error "invalid UTF-8 in path: <path>".
std::wstring winPath(const std::string& path);

// GetFullPathNameW of `path`: made full against the current directory, "."
// and ".." collapsed, "/" turned into "\"; `path` itself when the system
// cannot make it full.
std::wstring fullPath(const std::wstring& path);

// The system's text for a Windows error code, without the trailing full stop
// and line break, so that it fits after ": "; "error <code>" when the system
// has none.
std::string osError(unsigned long code);

// osError of the calling thread's last error.
std::string lastOsError();

}  // namespace dulo

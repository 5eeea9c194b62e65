/*
 * Turns UTF-8 paths into the wide form that Windows file calls take, and Windows error codes into
 * UTF-8 text. A path is widened, given backslashes, made full and only then prefixed; an error
 * message comes back through the opposite conversion. Bad UTF-8 in a path throws, while a path
 * that cannot be made full is passed on as it came.
 */
#include "platform/windows/win_path.h"

#include <windows.h>

#include "engine/io/error.h"
#include "engine/io/text_format.h"

namespace dulo {

namespace {

[[noreturn]] void invalidUtf8(const std::string& text) {
  throw Error("invalid UTF-8 in path: " + text);
}

bool hasPrefix(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

std::wstring fullPath(const std::wstring& path) {
  // With too small a buffer the returned size counts the closing null, on success it does not:
  // "C:\a" asks for 5 and then writes 4, so `written < size` means it fitted.
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  while (size != 0) {
    std::wstring full(size, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (written == 0) break;
    if (written < size) {
      full.resize(written);
      return full;
    }
    size = written;  // the directory changed meanwhile: ask again
  }
  return path;
}

std::wstring toWide(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // The length is passed explicitly, so `n` counts no closing null and is the exact size of the
  // string.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) invalidUtf8(text);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n);
  return wide;
}

std::string fromWide(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string narrow(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

std::wstring winPath(const std::string& path) {
  if (path.empty()) return {};
  std::wstring wide = toWide(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (hasPrefix(wide, L"\\\\?\\") || hasPrefix(wide, L"\\\\.\\")) return wide;
  // Made full first: behind the prefix the system no longer resolves "..",
  // "." or a relative path.
  wide = fullPath(wide);
  // Making a path full can itself yield a device path, as "NUL" becomes "\\.\NUL", and that must
  // not be prefixed again.
  if (hasPrefix(wide, L"\\\\?\\") || hasPrefix(wide, L"\\\\.\\")) return wide;
  // Both leading backslashes are dropped: "\\server\share" becomes "\\?\UNC\server\share".
  if (hasPrefix(wide, L"\\\\")) return L"\\\\?\\UNC\\" + wide.substr(2);
  if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\') return L"\\\\?\\" + wide;
  return wide;
}

std::string osError(unsigned long code) {
  wchar_t* message = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text;
  if (n != 0 && message != nullptr) text.assign(message, n);
  // The system allocated this buffer, so it is freed here once its text is copied.
  if (message != nullptr) LocalFree(message);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return format("error %lu", code);
  return fromWide(text);
}

std::string lastOsError() { return osError(GetLastError()); }

}  // namespace dulo

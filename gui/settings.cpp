/*
 * Keeps two yes/no options as name=number lines in a per-user text file. Nothing is cached: each
 * read parses the whole file again. Writing one key loads both values, changes one and saves both,
 * while writing both keys together skips the load. A save builds the new content in a neighbouring
 * .saving file and then moves that over the real one, so a save that fails midway leaves the
 * previous settings in place.
 */
#include "gui/settings.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <wx/fileconf.h>
#include <wx/msgdlg.h>

#include "engine/io/system_error.h"
#include "gui/toolkit_text.h"

namespace dulo {
namespace {

// The name the toolkit files the per-user configuration under.
constexpr const char* kAppName = "Corvane Error Correction";

// writeSettings fills this by position. Both members are bool, so swapping their order would still
// compile and would exchange the two settings.
struct Stored {
  bool warnBeforeOverwriting = true;
  bool askForMissing = true;
};

// A key's name in the file: the key without its leading "/", as the toolkit's
// configuration files have always written it.
std::string_view nameInFile(const char* key) { return std::string_view(key).substr(1); }

// The result is a view into the caller's text and must not outlive it. Dropping \r lets CRLF lines
// parse like others, since parse splits at \n alone.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// A whole number as the toolkit's configuration wrote it; false for anything else.
bool wholeNumber(std::string_view text, long& value) {
  if (text.empty()) return false;
  // strtol needs a terminating null, which a view does not promise.
  const std::string digits(text);
  char* end = nullptr;
  // strtol reports overflow through errno and does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  value = std::strtol(digits.c_str(), &end, 10);
  // The whole text must be used up: "12" passes, while "1x" stops at the x and is refused.
  return errno == 0 && end == digits.c_str() + digits.size();
}

// The lines "name=number" outside any [group]; every other line, and a value
// that is not a number, is passed over.
Stored parse(const std::string& text) {
  Stored stored;
  bool inRoot = true;
  // Without a final \n, end becomes text.size() and at moves one past it, which ends the loop.
  // "a=1\n" gives one more empty line at 4, which is skipped.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = trimmed(std::string_view(text).substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // Nothing turns this back on, so a known name below the first group header has no effect.
      inRoot = false;
      continue;
    }
    const std::size_t equals = line.find('=');
    long value = 0;
    // The npos test must come before substr: npos + 1 wraps to 0, and a bare line "1" would then
    // pass as its own value.
    if (!inRoot || equals == std::string_view::npos ||
        !wholeNumber(trimmed(line.substr(equals + 1)), value)) {
      continue;
    }
    const std::string_view name = trimmed(line.substr(0, equals));
    // Any non-zero number counts as on, and when a name is repeated the last valid line wins.
    if (name == nameInFile(kWarnBeforeOverwriting)) stored.warnBeforeOverwriting = value != 0;
    if (name == nameInFile(kAskForMissing)) stored.askForMissing = value != 0;
  }
  return stored;
}

// Builds the content from the two values alone, so comments and groups in the old file do not
// survive a save.
std::string render(const Stored& stored) {
  std::string text;
  for (const auto& [key, on] : {std::pair{kWarnBeforeOverwriting, stored.warnBeforeOverwriting},
                                std::pair{kAskForMissing, stored.askForMissing}}) {
    text += nameInFile(key);
    text += on ? "=1\n" : "=0\n";
  }
  return text;
}

#ifdef _WIN32
// Reads the whole file; false when it cannot be read (missing included).
bool readWhole(const wxString& path, std::string& text) {
  const HANDLE file = CreateFileW(path.wc_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  bool ok = true;
  // At the end of the file ReadFile succeeds with zero bytes, so ok is false after the loop only
  // when a read failed.
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) {
    text.append(buffer, got);
  }
  CloseHandle(file);
  return ok;
}

// Writes a new file beside `path` and moves it over `path`; on failure the
// reason, and the new file is gone again.
bool writeWhole(const wxString& path, const std::string& text, std::string& reason) {
  const wxString temp = path + ".saving";
  // CREATE_NEW refuses an existing name, so a leftover from an interrupted save has to go first.
  DeleteFileW(temp.wc_str());
  const HANDLE file = CreateFileW(temp.wc_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason = lastError();
    return false;
  }
  DWORD written = 0;
  // Flushed before the move, so that the real name is not given to content still waiting in the
  // cache.
  bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
            written == text.size() && FlushFileBuffers(file) != 0;
  if (!ok) reason = lastError();
  // The handle was opened without sharing, so it must be closed before the file can be moved or
  // deleted.
  CloseHandle(file);
  if (ok && MoveFileExW(temp.wc_str(), path.wc_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    ok = false;
    reason = lastError();
  }
  if (!ok) DeleteFileW(temp.wc_str());
  return ok;
}
#else
bool readWhole(const wxString& path, std::string& text) {
  const int file = ::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(file, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(file);
  return got == 0;
}

// write may take fewer bytes than asked for, so each round continues from what has been taken so
// far.
bool writeAll(int file, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t wrote = ::write(file, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  // File systems that cannot sync are no failure of the save.
  return ::fsync(file) == 0 || errno == EINVAL || errno == ENOTSUP;
}

// The temporary file sits in the target's own directory because rename cannot cross file systems;
// within one it replaces the target in a single step.
bool writeWhole(const wxString& path, const std::string& text, std::string& reason) {
  const std::string target = nativePath(path);
  const std::string temp = target + ".saving";
  // A file of an earlier save that was cut short; a link is removed itself.
  ::unlink(temp.c_str());
  const int file = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (file < 0) {
    reason = lastError();
    return false;
  }
  bool ok = writeAll(file, text);
  if (!ok) reason = lastError();
  // close can report a write error that was delayed until now. The ok test keeps an earlier reason
  // from being overwritten.
  if (::close(file) != 0 && ok) {
    ok = false;
    reason = lastError();
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    reason = lastError();
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}
#endif

Stored load() {
  std::string text;
  // Text gathered before a read error is discarded, not parsed in part.
  if (!readWhole(settingsFilePath(), text)) return Stored{};
  return parse(text);
}

void save(wxWindow* parent, const Stored& stored) {
  const wxString path = settingsFilePath();
  std::string reason;
  if (writeWhole(path, render(stored), reason)) return;
  wxMessageBox("Your settings could not be saved in " + path + ": " + wxString::FromUTF8(reason),
               "Settings not saved", wxOK | wxICON_WARNING, parent);
}

void set(Stored& stored, const char* key, bool value) {
  if (std::string_view(key) == kWarnBeforeOverwriting) stored.warnBeforeOverwriting = value;
  if (std::string_view(key) == kAskForMissing) stored.askForMissing = value;
}

}  // namespace

bool readSetting(const char* key) {
  const Stored stored = load();
  if (std::string_view(key) == kWarnBeforeOverwriting) return stored.warnBeforeOverwriting;
  if (std::string_view(key) == kAskForMissing) return stored.askForMissing;
  // A key that matches neither name reads as true; set ignores such a key.
  return true;
}

void writeSetting(wxWindow* parent, const char* key, bool value) {
  // Loaded first because save writes both keys; otherwise the other setting would return to its
  // default.
  Stored stored = load();
  set(stored, key, value);
  save(parent, stored);
}

void writeSettings(wxWindow* parent, bool warnBeforeOverwriting, bool askForMissing) {
  save(parent, Stored{warnBeforeOverwriting, askForMissing});
}

wxString settingsFilePath() {
  return wxFileConfig::GetLocalFileName(kAppName, wxCONFIG_USE_LOCAL_FILE);
}

}  // namespace dulo

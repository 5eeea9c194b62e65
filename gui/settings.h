// The program's two yes/no settings, kept from one start to the next in a
// small file of the program's own, where the toolkit puts a per-user
// configuration file (settingsFilePath). The program reads and writes that
// file itself: a line it cannot read is ignored (its setting keeps the
// default) and dropped by the next save, and a save that fails is one plain
// message, with nothing left behind. A missing key or file reads as true.
// Main thread only.
#pragma once

#include <wx/string.h>

class wxWindow;

namespace dulo {

// Before a create run, ask when recovery data already exists where it would
// be written.
inline constexpr const char* kWarnBeforeOverwriting = "/WarnBeforeOverwritingRecovery";
// When a file's recovery data, or a recovery file's data file, cannot be
// found, offer to locate it.
inline constexpr const char* kAskForMissing = "/AskForMissingRecoveryFile";

// Read from the file each time, so that every window sees the last save.
bool readSetting(const char* key);

// Writes the key and saves the file at once. A save that fails says so over
// `parent` ("Your settings could not be saved in <path>: <reason>") and the
// caller goes on as if it had worked.
void writeSetting(wxWindow* parent, const char* key, bool value);
// Writes both keys with one save.
void writeSettings(wxWindow* parent, bool warnBeforeOverwriting, bool askForMissing);

// Where the settings are stored.
wxString settingsFilePath();

}  // namespace dulo

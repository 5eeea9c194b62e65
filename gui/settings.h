// The program's two yes/no settings, kept from one start to the next in a
// configuration file of the program's own (a wxFileConfig created here, so
// the Windows build never writes the registry). A missing key or file reads
// as true. Main thread only.
#pragma once

#include <wx/string.h>

namespace dulo {

// Before a create run, ask when recovery data already exists where it would
// be written.
inline constexpr const char* kWarnBeforeOverwriting = "/WarnBeforeOverwritingRecovery";
// When a file's recovery data, or a recovery file's data file, cannot be
// found, offer to locate it.
inline constexpr const char* kAskForMissing = "/AskForMissingRecoveryFile";

bool readSetting(const char* key);
// Writes the key and flushes, so that the change is on disk at once.
void writeSetting(const char* key, bool value);
// Writes several keys in order with one flush.
void writeSettings(bool warnBeforeOverwriting, bool askForMissing);

// Where the settings are stored.
wxString settingsFilePath();

}  // namespace dulo

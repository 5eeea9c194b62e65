#include "gui/settings.h"

#include <wx/config.h>
#include <wx/fileconf.h>

namespace dulo {
namespace {

// The names the program files its settings under (the application's names),
// fixed here so that every window of every start reads the same file.
constexpr const char* kAppName = "Corvane Error Correction";
constexpr const char* kVendorName = "Corvane Works";

// Made on first use and handed to the toolkit, which deletes it at exit.
wxConfigBase& store() {
  wxConfigBase* config = wxConfigBase::Get(false);
  if (config == nullptr) {
    config = new wxFileConfig(kAppName, kVendorName, wxEmptyString, wxEmptyString,
                              wxCONFIG_USE_LOCAL_FILE);
    wxConfigBase::Set(config);
  }
  return *config;
}

}  // namespace

bool readSetting(const char* key) { return store().ReadBool(key, true); }

void writeSetting(const char* key, bool value) {
  wxConfigBase& config = store();
  config.Write(key, value);
  config.Flush();
}

void writeSettings(bool warnBeforeOverwriting, bool askForMissing) {
  wxConfigBase& config = store();
  config.Write(kWarnBeforeOverwriting, warnBeforeOverwriting);
  config.Write(kAskForMissing, askForMissing);
  config.Flush();
}

wxString settingsFilePath() {
  return wxFileConfig::GetLocalFileName(kAppName, wxCONFIG_USE_LOCAL_FILE);
}

}  // namespace dulo

// The entry point of dulo-gui.
#include <wx/log.h>

#include "gui/dulo_app.h"

wxIMPLEMENT_APP_NO_MAIN(dulo::DuloApp);

int main(int argc, char** argv) {
  // A toolkit assertion is no reason to stop a user's run; debug messages are
  // for toolkit developers.
  wxDisableAsserts();
  wxLog::SetLogLevel(wxLOG_Info);
  return wxEntry(argc, argv);
}

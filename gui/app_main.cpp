// The entry point of dulo-gui: main on Linux, WinMain on Windows.
#include <wx/log.h>

#include "gui/dulo_app.h"

wxIMPLEMENT_APP_NO_MAIN(dulo::DuloApp);

namespace {

// A toolkit assertion is no reason to stop a user's run; debug messages are
// for toolkit developers.
void quietToolkit() {
  wxDisableAsserts();
  wxLog::SetLogLevel(wxLOG_Info);
}

}  // namespace

#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, char* commandLine,
                   int showCommand) {
  quietToolkit();
  return wxEntry(instance, previousInstance, commandLine, showCommand);
}
#else
int main(int argc, char** argv) {
  quietToolkit();
  return wxEntry(argc, argv);
}
#endif

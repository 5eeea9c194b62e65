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
#include <vector>

#include "gui/command_line_words.h"

int main(int argc, char** argv) {
  quietToolkit();
  // As wide text, so that a file name that is not UTF-8 reaches the parser.
  const std::vector<wxString> words = dulo::commandLineWords(argc, argv);
  std::vector<wchar_t*> wide;
  for (const wxString& word : words) wide.push_back(const_cast<wchar_t*>(word.wc_str()));
  wide.push_back(nullptr);
  return wxEntry(argc, wide.data());
}
#endif

// The desktop program's application object: its own command line (any number
// of files), the names its per-user settings are filed under, and the main
// window it opens at start-up.
#pragma once

#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/cmdline.h>

namespace dulo {

class MainFrame;

class DuloApp : public wxApp {
 public:
  bool OnInit() override;
  int OnExit() override;
  void OnInitCmdLine(wxCmdLineParser& parser) override;
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;

  // Everything after the command line is parsed: appearance, names, the main
  // window (shown) with the start-up files in it. Returns the window.
  MainFrame* openMainWindow();

  wxArrayString files;  // the paths given on the command line, in order
};

}  // namespace dulo

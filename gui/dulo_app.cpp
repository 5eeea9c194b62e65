#include "gui/dulo_app.h"

#ifdef __WXMSW__
#include <wx/msgout.h>
#include <wx/msw/wrapwin.h>
#endif

#include "engine/io/cancel.h"
#include "gui/command_line_words.h"
#include "gui/main_frame.h"
#include "gui/sash_renderer.h"

namespace dulo {
namespace {

#ifdef __WXMSW__
// The toolkit shows its usage text and parse errors in a message box when the
// program has no console, which holds a scripted `dulo-gui --help` until
// someone clicks it away. While the command line is parsed, a program started
// with a standard error (a pipe, a file, a terminal under Wine) writes them
// there instead and ends at once; one started from the desktop keeps the box,
// since nobody would see the text. Later messages go where the toolkit sends
// them.
class CommandLineMessagesOnStandardError {
 public:
  CommandLineMessagesOnStandardError() {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
      routed_ = true;
      previous_ = wxMessageOutput::Set(new wxMessageOutputStderr);
    }
  }
  ~CommandLineMessagesOnStandardError() {
    if (routed_) delete wxMessageOutput::Set(previous_);
  }
  CommandLineMessagesOnStandardError(const CommandLineMessagesOnStandardError&) = delete;
  CommandLineMessagesOnStandardError& operator=(const CommandLineMessagesOnStandardError&) = delete;

 private:
  bool routed_ = false;
  wxMessageOutput* previous_ = nullptr;
};
#endif

}  // namespace

bool DuloApp::OnInit() {
  {
#ifdef __WXMSW__
    const CommandLineMessagesOnStandardError onStandardError;
#endif
    // A parse error or --help: the toolkit has printed its usage text already.
    if (!wxApp::OnInit()) return false;
  }
  openMainWindow();
  return true;
}

MainFrame* DuloApp::openMainWindow() {
#if wxCHECK_VERSION(3, 3, 0)
  SetAppearance(Appearance::System);
#endif
#ifdef __WXMSW__
  // The platform's raised sash looks out of place between flat panes.
  installSashRenderer();
#endif
  // Before anything reads a setting, so that every setting comes from the
  // same per-user store.
  SetVendorName("Corvane Works");
  SetAppName("Corvane Error Correction");
  auto* frame = new MainFrame();
  frame->Show();
  if (!files.empty()) frame->addFiles(files, argumentBytes);
  return frame;
}

int DuloApp::OnExit() {
  // A command still running on a worker thread stops at its next check.
  Cancel::flag().store(true);
  return wxApp::OnExit();
}

void DuloApp::OnInitCmdLine(wxCmdLineParser& parser) {
  wxApp::OnInitCmdLine(parser);
  parser.AddParam("file", wxCMD_LINE_VAL_STRING,
                  wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE);
}

bool DuloApp::OnCmdLineParsed(wxCmdLineParser& parser) {
  for (size_t i = 0; i < parser.GetParamCount(); ++i) files.push_back(parser.GetParam(i));
  return wxApp::OnCmdLineParsed(parser);
}

}  // namespace dulo

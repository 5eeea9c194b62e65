#include "gui/dulo_app.h"

#include "engine/io/cancel.h"
#include "gui/main_frame.h"

namespace dulo {

bool DuloApp::OnInit() {
  // A parse error or --help: the toolkit has printed its usage text already.
  if (!wxApp::OnInit()) return false;
  openMainWindow();
  return true;
}

MainFrame* DuloApp::openMainWindow() {
#if wxCHECK_VERSION(3, 3, 0)
  SetAppearance(Appearance::System);
#endif
  // Before anything reads a setting, so that every setting comes from the
  // same per-user store.
  SetVendorName("Corvane Works");
  SetAppName("Corvane Error Correction");
  auto* frame = new MainFrame();
  frame->Show();
  if (!files.empty()) frame->addFiles(files);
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

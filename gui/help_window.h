// The help window of the desktop program: a modal dialog with the window's
// own help text in a read-only, scrollable text control that is as wide as
// the widest line (or the screen allows) and never wraps, a pointer to the
// full documentation and a Close button. Changes nothing. Main thread only.
#pragma once

#include <wx/dialog.h>

class wxFont;
class wxTextCtrl;

namespace dulo {

class HelpWindow : public wxDialog {
 public:
  // `screenWidth` is the width of the screen area the window must fit in;
  // -1 takes the client area of the display `parent` is on.
  explicit HelpWindow(wxWindow* parent, int screenWidth = -1);

  wxTextCtrl* textControl() const { return text; }

 private:
  void fill(const wxFont& heading, const wxFont& body);
  // The width of the widest body line in the body font, in pixels.
  int widestLineWidth(const wxFont& body) const;

  wxTextCtrl* text = nullptr;
};

}  // namespace dulo

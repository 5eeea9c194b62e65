// The splitter's sash as a flat band a little darker than the button face,
// darker still under the mouse, with no border around the panes; every other
// control keeps the platform's native look. The Windows build installs it at
// start-up in place of the platform's raised sash; it is built everywhere so
// that its drawing is checked on Linux too.
#pragma once

#include <wx/colour.h>
#include <wx/renderer.h>

namespace dulo {

// The fill of the sash: each channel moves from the button face towards the
// button shadow, by 0.45 at rest and 0.8 while the mouse is over the sash,
// rounded half up.
wxColour sashColour(const wxColour& face, const wxColour& shadow, bool hot);

class SashRenderer : public wxDelegateRendererNative {
 public:
  SashRenderer() : wxDelegateRendererNative(wxRendererNative::GetDefault()) {}

  void DrawSplitterSash(wxWindow* window, wxDC& dc, const wxSize& size, wxCoord position,
                        wxOrientation orientation, int flags = 0) override;
  wxSplitterRenderParams GetSplitterParams(const wxWindow* window) override;
};

// Makes a new SashRenderer the toolkit's renderer for every window and
// destroys the one it replaces (never the toolkit's own default renderer,
// which is not ours to delete).
void installSashRenderer();

}  // namespace dulo

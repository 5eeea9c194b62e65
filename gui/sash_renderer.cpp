#include "gui/sash_renderer.h"

#include <wx/dc.h>
#include <wx/settings.h>
#include <wx/window.h>

namespace dulo {
namespace {

unsigned char blend(unsigned char face, unsigned char shadow, double weight) {
  return static_cast<unsigned char>(face + (shadow - face) * weight + 0.5);
}

}  // namespace

wxColour sashColour(const wxColour& face, const wxColour& shadow, bool hot) {
  const double weight = hot ? 0.8 : 0.45;
  return wxColour(blend(face.Red(), shadow.Red(), weight),
                  blend(face.Green(), shadow.Green(), weight),
                  blend(face.Blue(), shadow.Blue(), weight), wxALPHA_OPAQUE);
}

wxSplitterRenderParams SashRenderer::GetSplitterParams(const wxWindow* window) {
  return wxSplitterRenderParams(window->FromDIP(5), 0, true);
}

void SashRenderer::DrawSplitterSash(wxWindow* window, wxDC& dc, const wxSize& size,
                                    wxCoord position, wxOrientation orientation, int flags) {
  const wxColour fill = sashColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE),
                                   wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW),
                                   (flags & wxCONTROL_CURRENT) != 0);
  const wxPen previousPen = dc.GetPen();
  const wxBrush previousBrush = dc.GetBrush();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(fill, wxBRUSHSTYLE_SOLID));
  // Through the virtual call, so that a renderer derived from this one
  // draws the width it reports.
  const wxCoord width = GetSplitterParams(window).widthSash;
  if (orientation == wxVERTICAL) {
    dc.DrawRectangle(position, 0, width, size.GetHeight());
  } else {
    dc.DrawRectangle(0, position, size.GetWidth(), width);
  }
  dc.SetPen(previousPen);
  dc.SetBrush(previousBrush);
}

void installSashRenderer() {
  // Asking first lets the toolkit create its current renderer now; created
  // later, it would take the place of ours.
  wxRendererNative::Get();
  delete wxRendererNative::Set(new SashRenderer);
}

}  // namespace dulo

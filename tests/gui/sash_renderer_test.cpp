// The flat splitter sash of the Windows build, drawn here into a memory DC:
// its colour, its band across the splitter, and its installation.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/settings.h>

#include "gui/sash_renderer.h"

namespace dulo::test {
namespace {

std::string text(const wxColour& colour) {
  return std::to_string(colour.Red()) + "," + std::to_string(colour.Green()) + "," +
         std::to_string(colour.Blue()) + "," + std::to_string(colour.Alpha());
}

struct ColourCase {
  wxColour face, shadow;
  bool hot;
  const char* expected;
};

TEST(SashColour, MovesFromTheFaceTowardsTheShadowRoundingHalvesUp) {
  const std::vector<ColourCase> cases = {
      {{240, 240, 240}, {160, 160, 160}, false, "204,204,204,255"},
      {{240, 240, 240}, {160, 160, 160}, true, "176,176,176,255"},
      // Each channel on its own, towards a darker and a lighter shadow.
      {{240, 200, 100}, {160, 0, 255}, false, "204,110,170,255"},
      {{255, 0, 30}, {0, 255, 30}, true, "51,204,30,255"},
      // 4.5 and 5.5 both go up: rounding half to even would give 4 and 6.
      {{0, 10, 0}, {10, 0, 0}, false, "5,6,0,255"},
      // A translucent system colour still gives an opaque band.
      {{240, 240, 240, 0}, {160, 160, 160, 0}, false, "204,204,204,255"},
  };
  for (const ColourCase& c : cases) {
    EXPECT_EQ(text(sashColour(c.face, c.shadow, c.hot)), c.expected)
        << text(c.face) << " to " << text(c.shadow) << (c.hot ? " hot" : " at rest");
  }
}

// A renderer that reports another sash width, to show that the band drawn
// follows the width reported rather than a fixed one.
class WideSashRenderer : public SashRenderer {
 public:
  wxSplitterRenderParams GetSplitterParams(const wxWindow*) override {
    return wxSplitterRenderParams(9, 0, true);
  }
};

struct DrawCase {
  wxOrientation orientation;
  int position;
  int flags;
  bool wide;
};

TEST(SashRenderer, DrawsOneFlatBandAcrossTheSplitterAndLeavesTheDcAsItWas) {
  const std::unique_ptr<wxFrame> window(new wxFrame(nullptr, wxID_ANY, "sash"));
  const wxSize size(64, 40);
  const wxColour background(255, 0, 255);
  const std::vector<DrawCase> cases = {
      {wxVERTICAL, 10, 0, false},
      {wxHORIZONTAL, 7, 0, false},
      {wxHORIZONTAL, 20, wxCONTROL_CURRENT, false},
      {wxVERTICAL, 0, wxCONTROL_CURRENT | wxCONTROL_PRESSED, false},
      {wxVERTICAL, 30, 0, true},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(std::string(c.orientation == wxVERTICAL ? "vertical" : "horizontal") + " at " +
                 std::to_string(c.position) + (c.wide ? " wide" : ""));
    SashRenderer plain;
    WideSashRenderer wide;
    SashRenderer& renderer = c.wide ? wide : plain;
    const int width = c.wide ? 9 : window->FromDIP(5);

    wxBitmap bitmap(size.GetWidth(), size.GetHeight(), 24);
    const wxPen pen(*wxRED, 3);
    const wxBrush brush(*wxBLUE, wxBRUSHSTYLE_CROSS_HATCH);
    {
      wxMemoryDC dc(bitmap);
      dc.SetBackground(wxBrush(background));
      dc.Clear();
      dc.SetPen(pen);
      dc.SetBrush(brush);
      renderer.DrawSplitterSash(window.get(), dc, size, c.position, c.orientation, c.flags);
      EXPECT_TRUE(dc.GetPen() == pen);
      EXPECT_TRUE(dc.GetBrush() == brush);
    }

    const wxColour band = sashColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE),
                                     wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW),
                                     (c.flags & wxCONTROL_CURRENT) != 0);
    const wxImage image = bitmap.ConvertToImage();
    int wrong = 0;
    for (int y = 0; y < size.GetHeight(); ++y) {
      for (int x = 0; x < size.GetWidth(); ++x) {
        const int along = c.orientation == wxVERTICAL ? x : y;
        const bool inBand = along >= c.position && along < c.position + width;
        const wxColour expected = inBand ? band : background;
        const wxColour got(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
        if (got.GetRGB() != expected.GetRGB() && wrong++ < 3) {
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << text(got) << ", not "
                        << text(expected);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(SashRenderer, ReportsAFiveDipSashWithNoBorderThatFollowsTheMouse) {
  const std::unique_ptr<wxFrame> window(new wxFrame(nullptr, wxID_ANY, "sash"));
  SashRenderer renderer;
  const wxSplitterRenderParams params = renderer.GetSplitterParams(window.get());
  EXPECT_EQ(params.widthSash, window->FromDIP(5));
  EXPECT_EQ(params.border, 0);
  EXPECT_TRUE(params.isHotSensitive);
  // What it does not draw itself is the platform's.
  EXPECT_EQ(renderer.GetHeaderButtonHeight(window.get()),
            wxRendererNative::GetDefault().GetHeaderButtonHeight(window.get()));
}

TEST(SashRenderer, InstallingReplacesTheCurrentRendererAndDestroysOnlyWhatItReplaced) {
  // Twice: the second replaces (and destroys) the first; neither may touch
  // the toolkit's default renderer, which the sanitizer build would report.
  installSashRenderer();
  installSashRenderer();
  wxRendererNative& current = wxRendererNative::Get();
  EXPECT_NE(dynamic_cast<SashRenderer*>(&current), nullptr);
  EXPECT_NE(&current, &wxRendererNative::GetDefault());
  delete wxRendererNative::Set(nullptr);
  EXPECT_EQ(&wxRendererNative::Get(), &wxRendererNative::GetDefault());
}

}  // namespace
}  // namespace dulo::test

// Files dropped on the main window, on the list or anywhere else, go into
// its file list.
#pragma once

#include <wx/dnd.h>

namespace dulo {

class MainFrame;

class DropTarget : public wxFileDropTarget {
 public:
  explicit DropTarget(MainFrame* frame) : frame(frame) {}
  bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& paths) override;

 private:
  MainFrame* frame;
};

}  // namespace dulo

/*
 * Passes dropped paths straight to the main window and accepts the drop.
 */
#include "gui/drop_target.h"

#include "gui/main_frame.h"

namespace dulo {

bool DropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& paths) {
  frame->addFiles(paths);
  return true;
}

}  // namespace dulo

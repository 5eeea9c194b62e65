// The file list on screen: a virtual report list that draws row i from entry
// i of the window's FileList and from the cells kept here (the texts of the
// File, Size and Folder columns, the Result text and the row's colour). So
// adding, removing or clearing thousands of rows costs the control nothing
// per row, and a Delete over 20,000 selected rows takes no longer than
// compacting two vectors. The window keeps the two in step: every change of
// the entries is followed by the matching call here. Main thread only.
#pragma once

#include <cstddef>
#include <vector>

#include <wx/colour.h>
#include <wx/listctrl.h>
#include <wx/string.h>

#include "gui/file_entry.h"

namespace dulo {

class FileListView : public wxListCtrl {
 public:
  enum Column { kFileColumn = 0, kSizeColumn = 1, kResultColumn = 2, kFolderColumn = 3 };

  FileListView(wxWindow* parent, const FileList& entries);

  // Shows the entries appended to the list since the last call, with the
  // size texts of the new rows in order.
  void showAppended(const std::vector<wxString>& sizes);
  // After the entries at these rows (ascending) were removed from the list.
  void removeRows(const std::vector<std::size_t>& rows);
  // After the list was emptied.
  void clearRows();

  // A row's Result cell and the colour of its whole row. The Result column
  // grows to the width of its text when that would not fit.
  void setResult(long row, const wxString& text, const wxColour& colour);
  // Widens the Result column to the widest of these texts, as setResult would.
  void fitResults(const std::vector<wxString>& texts);
  // Empties every Result cell and gives every row the normal text colour.
  void clearResults();

  // The selected rows, ascending.
  std::vector<std::size_t> selectedRows() const;
  void selectAll();

 protected:
  wxString OnGetItemText(long item, long column) const override;
  wxListItemAttr* OnGetItemAttr(long item) const override;

 private:
  struct Cells {
    wxString name, size, folder, result;
    wxColour colour;
  };
  // The width a Result cell needs to show `text` whole.
  int widthFor(const wxString& text) const;
  void fitResult(const wxString& text);

  const FileList& entries_;
  std::vector<Cells> cells_;
  mutable wxListItemAttr attr_;  // handed out by OnGetItemAttr, one row at a time
};

}  // namespace dulo

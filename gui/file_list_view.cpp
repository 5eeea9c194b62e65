/*
 * Draws the file rows on demand from a vector of cached cells, one per entry. Appending builds
 * cells for the entries that have none yet, while removing and clearing change only the cells, so
 * the FileList has to be changed first. Each of these then gives the control its new row count and
 * repaints, and the control asks for texts and colours through the OnGetItem overrides.
 */
#include "gui/file_list_view.h"

#include <algorithm>

#include <wx/settings.h>

#include "gui/toolkit_text.h"

namespace dulo {
namespace {

// Asked of the system on each call, but a row stores the answer and keeps it until setResult or
// clearResults replaces it.
wxColour normalText() { return wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT); }

}  // namespace

FileListView::FileListView(wxWindow* parent, const FileList& entries)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_HRULES | wxLC_VIRTUAL),
      entries_(entries) {
  // The columns must be appended in the order of the Column enum, whose numbers are used to
  // address them later.
  AppendColumn("File", wxLIST_FORMAT_LEFT, FromDIP(240));
  AppendColumn("Size", wxLIST_FORMAT_RIGHT, FromDIP(80));
  AppendColumn("Result", wxLIST_FORMAT_LEFT, FromDIP(150));
  AppendColumn("Folder", wxLIST_FORMAT_LEFT, FromDIP(260));
}

void FileListView::showAppended(const std::vector<wxString>& sizes) {
  std::size_t next = 0;
  // The cell count is the first row not shown yet: with 3 cells and 5 entries, rows 3 and 4 take
  // sizes[0] and sizes[1]. A row without a size text gets "-".
  while (cells_.size() < entries_.size()) {
    const FileEntry& entry = entries_[cells_.size()];
    cells_.push_back({readable(nameOf(entry.path)), next < sizes.size() ? sizes[next] : "-",
                      readable(folderOf(entry.path)), wxString(), normalText()});
    ++next;
  }
  SetItemCount(static_cast<long>(cells_.size()));
  Refresh();
}

void FileListView::removeRows(const std::vector<std::size_t>& rows) {
  removeRowsOf(cells_, rows, [](const Cells&) {});
  // The selection belongs to rows that are gone or have moved up.
  SetItemState(-1, 0, wxLIST_STATE_SELECTED);
  SetItemCount(static_cast<long>(cells_.size()));
  Refresh();
}

void FileListView::clearRows() {
  cells_.clear();
  SetItemState(-1, 0, wxLIST_STATE_SELECTED);
  SetItemCount(0);
  Refresh();
}

void FileListView::setResult(long row, const wxString& text, const wxColour& colour) {
  // The negative test comes first, since the cast would turn -1 into a huge index.
  if (row < 0 || static_cast<std::size_t>(row) >= cells_.size()) return;
  Cells& cells = cells_[static_cast<std::size_t>(row)];
  cells.result = text;
  cells.colour = colour;
  fitResult(text);
  RefreshItem(row);
}

void FileListView::clearResults() {
  for (Cells& cells : cells_) {
    cells.result.clear();
    cells.colour = normalText();
  }
  Refresh();
}

void FileListView::fitResults(const std::vector<wxString>& texts) {
  for (const wxString& text : texts) fitResult(text);
}

int FileListView::widthFor(const wxString& text) const {
  // The cell's own padding on both sides, as the platform's lists draw it.
  return GetTextExtent(text).GetWidth() + FromDIP(16);
}

void FileListView::fitResult(const wxString& text) {
  const int wanted = widthFor(text);
  // The column only ever grows here, so a width the user has made larger is kept.
  if (GetColumnWidth(kResultColumn) < wanted) SetColumnWidth(kResultColumn, wanted);
}

std::vector<std::size_t> FileListView::selectedRows() const {
  std::vector<std::size_t> rows;
  // The search starts before row 0 and resumes after each hit, which gives the rows in ascending
  // order.
  for (long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
       row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
    rows.push_back(static_cast<std::size_t>(row));
  }
  return rows;
}

void FileListView::selectAll() {
  // Index -1 addresses all rows of a virtual list in one call.
  if (!cells_.empty()) SetItemState(-1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

wxString FileListView::OnGetItemText(long item, long column) const {
  if (item < 0 || static_cast<std::size_t>(item) >= cells_.size()) return wxString();
  const Cells& cells = cells_[static_cast<std::size_t>(item)];
  switch (column) {
    case kFileColumn: return cells.name;
    case kSizeColumn: return cells.size;
    case kResultColumn: return cells.result;
    case kFolderColumn: return cells.folder;
    default: return wxString();
  }
}

wxListItemAttr* FileListView::OnGetItemAttr(long item) const {
  if (item < 0 || static_cast<std::size_t>(item) >= cells_.size()) return nullptr;
  // The same attribute object is overwritten for each row, so its colour holds only until the next
  // call.
  attr_.SetTextColour(cells_[static_cast<std::size_t>(item)].colour);
  return &attr_;
}

}  // namespace dulo

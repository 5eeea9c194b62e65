// The options column of the main window: one row of controls per option-table
// row of the chosen command, turned back into Options through the same
// accessors the command-line parser uses. Values the user entered are kept per
// option while the program runs, so that switching commands or the advanced
// mode loses none. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include <wx/arrstr.h>
#include <wx/scrolwin.h>
#include <wx/string.h>

#include "commands/option_table.h"
#include "commands/options.h"

class wxButton;
class wxCheckBox;
class wxSizer;
class wxSpinCtrl;
class wxTextCtrl;
class wxWindow;

namespace dulo {

class OptionsPane : public wxScrolledWindow {
 public:
  struct Saved {
    bool on = false;  // the flag or enable check box
    wxString value;   // the spin's value or the text; empty for flags
  };

  struct Row {
    const OptionDef* def = nullptr;
    wxWindow* label = nullptr;  // Number rows: the static text or the enable check box
    wxCheckBox* flag = nullptr;
    wxSpinCtrl* spin = nullptr;
    wxCheckBox* enable = nullptr;
    wxTextCtrl* text = nullptr;
    wxButton* browse = nullptr;
  };

  OptionsPane(wxWindow* parent, std::function<void()> onChange);
  ~OptionsPane() override;

  // Rebuilds the rows for `cmd`, keeping every value entered so far.
  void showFor(Cmd cmd, bool advanced);
  Options collect() const;
  std::map<wxString, Saved> snapshot() const;
  void restore();

  // "name/kind": rows that share a name but not a kind never share a value.
  static wxString keyOf(const OptionDef& def);

  const std::vector<Row>& displayedRows() const { return rows; }

 private:
  void addRow(wxSizer* sizer, const OptionDef& def);
  void addNumberRow(wxSizer* sizer, Row& row, const wxString& label, const wxString& tip);
  void addPathRow(wxSizer* sizer, Row& row, const wxString& label, const wxString& tip);
  void browse(const OptionDef& def, wxTextCtrl* text);
  // The readable text a row shows for a path a dialog chose, remembered
  // with the path's bytes.
  wxString shownFor(const std::string& path);
  // The path a row's text (or one line of it) stands for: the bytes of the
  // path a dialog chose when the text is still what it showed for it,
  // otherwise the text as typed.
  std::string pathOf(const wxString& text) const;
  void equaliseColumns();
  void changed();
  // A Number text that is not a whole number within the row's range is not
  // passed; the field says so by its colour.
  void showValidity(const Row& row);

  std::map<wxString, Saved> saved;
  // Paths chosen in a browse dialog, by the text their row shows: a name
  // that is not UTF-8 is shown readable (\xNN) and passed on by its bytes.
  std::map<wxString, std::string> chosenBytes;
  std::function<void()> onChange;
  Cmd command = Cmd::None;
  std::vector<Row> rows;
};

// The number a Number row's text stands for, when it is a whole base-10
// number within the row's range; nothing otherwise.
bool parseNumberText(const wxString& text, const OptionDef& def, std::int64_t& value);

// The text of a FileList row after its browse dialog chose `paths`: the
// lines it had, then each path on a line of its own, in the dialog's order.
wxString withPathsAppended(const wxString& text, const wxArrayString& paths);

}  // namespace dulo

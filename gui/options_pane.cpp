/*
 * Builds the option rows for one command and reads them back into an Options value. showFor drives
 * a rebuild: it merges the current controls into `saved`, destroys them, makes new rows from the
 * option table and has restore fill them in. User edits raise wx events whose handlers call
 * changed(), and through it the owner's callback; collect then reads the live controls on request.
 * Paths picked in a dialog pass through shownFor, which records their bytes in `chosenBytes`, and
 * pathOf looks them up again when collect needs the real path.
 */
#include "gui/options_pane.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "gui/file_dialogs.h"
#include "gui/toolkit_text.h"

namespace dulo {
namespace {

// Rows beyond the 32-bit range cannot use a spin control.
bool needsTextControl(const OptionDef& def) {
  // A maximum of 4294967296, for example, would not survive the cast to int that the spin control
  // needs, so such a row gets a plain text box checked by parseNumberText.
  return def.min < -2147483647 || def.max > 2147483647;
}

// Lines of a FileList text: a backslash right before a newline keeps the
// newline inside the line.
std::vector<wxString> splitLines(const wxString& text) {
  // Starts with one empty line, so empty text gives one empty entry and a final newline adds
  // another; collect drops them because their path is empty.
  std::vector<wxString> lines(1);
  for (size_t i = 0; i < text.length(); ++i) {
    const wxUniChar c = text[i];
    // The text a, backslash, newline, b, newline, c gives two lines: "a", newline, "b" as the
    // first and "c" as the second. The backslash is dropped, and one that is not right before a
    // newline stays as an ordinary character.
    if (c == '\\' && i + 1 < text.length() && text[i + 1] == '\n') {
      lines.back() += '\n';
      ++i;
    } else if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

wxString trimmed(wxString text) {
  text.Trim(true);
  text.Trim(false);
  return text;
}

}  // namespace

// The whole text must be the number: from_chars skips no spaces and takes no plus sign, so "12 "
// and "+12" both fail. `value` counts only when the result is true; with a maximum of 100, the
// text "500" returns false yet leaves 500 in it.
bool parseNumberText(const wxString& text, const OptionDef& def, std::int64_t& value) {
  const std::string bytes = utf8(text);
  const char* end = bytes.data() + bytes.size();
  const auto [ptr, ec] = std::from_chars(bytes.data(), end, value, 10);
  return ec == std::errc() && ptr == end && !bytes.empty() && value >= def.min && value <= def.max;
}

wxString withPathsAppended(const wxString& text, const wxArrayString& paths) {
  wxString value = text;
  for (const wxString& path : paths) {
    // Adds a separator only where one is lacking: "a" and "a\n" both become "a\nb" when b is
    // appended, and empty text gets no blank first line.
    if (!value.empty() && !value.EndsWith("\n")) value += "\n";
    value += path;
  }
  return value;
}

OptionsPane::OptionsPane(wxWindow* parent, std::function<void()> onChange_)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL),
      onChange(std::move(onChange_)) {
  SetScrollRate(0, 8);
  SetSizer(new wxBoxSizer(wxVERTICAL));
}

// The rows hold plain pointers to child windows, which wxWidgets destroys with their parent, so
// nothing is deleted here.
OptionsPane::~OptionsPane() = default;

wxString OptionsPane::keyOf(const OptionDef& def) {
  return wxString::Format("%s/%d", wxString::FromUTF8(def.name), static_cast<int>(def.kind));
}

void OptionsPane::changed() {
  // Calling an empty std::function would throw, so a pane made without a callback stays silent.
  if (onChange) onChange();
}

void OptionsPane::showFor(Cmd cmd, bool advanced) {
  // Must come before the rows are cleared and the controls destroyed, since snapshot reads the
  // live controls. Merging key by key, instead of replacing the map, keeps the values of options
  // that the present rows do not show.
  for (auto& [key, value] : snapshot()) saved[key] = value;
  command = cmd;
  // Cleared before the children are destroyed, so that no row is left pointing at a dead control.
  rows.clear();

  // Not frozen while the rows are made: wx freezes every child added to a
  // frozen window, and a multi-line text frozen while GTK is still building
  // it gets its buffer back on Thaw out of step with its view, so the next
  // cursor move in it (typing, a browse, SetValue) can crash GTK. The rows
  // are made within this one event, so nothing is drawn half-built anyway.
  DestroyChildren();
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // The second argument deletes the previous sizer.
  SetSizer(sizer, true);
  for (const OptionDef& def : optionTable()) {
    if ((def.commands & bits(cmd)) == 0 || def.hiddenInPane) continue;
    // An advanced option left out here has no row, so collect does not pass it, even though its
    // value stays in `saved` for when the row returns.
    if (!def.advanced || advanced) addRow(sizer, def);
  }
  if (rows.empty()) {
    auto* none = new wxStaticText(this, wxID_ANY, "This command takes no options.");
    none->Disable();
    sizer->Add(none, 0, wxALL, FromDIP(8));
  }
  sizer->AddSpacer(FromDIP(6));
  // Has to precede CalcMin below, which measures the rows with their column widths already set.
  equaliseColumns();
  restore();
  // Only the width is given a minimum; the height is left free because the pane scrolls
  // vertically. FitInside then sets the scrolled area from the sizer.
  SetMinSize(wxSize(std::max(sizer->CalcMin().GetWidth() + FromDIP(24), FromDIP(300)), -1));
  FitInside();
  Layout();
  Refresh();
}

void OptionsPane::addRow(wxSizer* sizer, const OptionDef& def) {
  Row row;
  // Points into the option table, which therefore has to outlive the rows and the browse handlers.
  row.def = &def;
  const wxString label = wxString::FromUTF8(def.label);
  const wxString tip = wxString::FromUTF8(def.help) + "\n\n--" + wxString::FromUTF8(def.name);
  switch (def.kind) {
    case ArgKind::Flag: {
      row.flag = new wxCheckBox(this, wxID_ANY, label);
      row.flag->SetToolTip(tip);
      row.flag->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
        changed();
        event.Skip();
      });
      sizer->Add(row.flag, 0, wxLEFT | wxRIGHT | wxTOP, FromDIP(8));
      break;
    }
    case ArgKind::Number: addNumberRow(sizer, row, label, tip); break;
    case ArgKind::Directory:
    case ArgKind::SaveFile:
    case ArgKind::OpenFile:
    case ArgKind::FileList: addPathRow(sizer, row, label, tip); break;
  }
  // The row is copied into the vector only once its controls are filled in. Event handlers must
  // not hold its address: this local ends here, and the vector may move its elements as it grows.
  rows.push_back(row);
}

void OptionsPane::addNumberRow(wxSizer* sizer, Row& row, const wxString& label,
                               const wxString& tip) {
  const OptionDef& def = *row.def;
  auto* line = new wxBoxSizer(wxHORIZONTAL);
  // A negative default means there is no value to show as preset, so the row gets a check box that
  // decides whether the option is passed at all. The box then also serves as the row's label.
  if (def.guiDefault < 0) {
    row.enable = new wxCheckBox(this, wxID_ANY, label);
    row.label = row.enable;
  } else {
    row.label = new wxStaticText(this, wxID_ANY, label);
  }
  row.label->SetToolTip(tip);
  line->Add(row.label, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(6));

  wxWindow* value = nullptr;
  if (needsTextControl(def)) {
    row.text =
        new wxTextCtrl(this, wxID_ANY, "0", wxDefaultPosition, FromDIP(wxSize(96, -1)), wxTE_RIGHT);
    // A copy, since `row` belongs to the caller's stack and is gone by the time the user types. It
    // is taken after row.text is set, because showValidity reads that pointer.
    const Row bound = row;
    row.text->Bind(wxEVT_TEXT, [this, bound](wxCommandEvent& event) {
      showValidity(bound);
      changed();
      event.Skip();
    });
    value = row.text;
  } else {
    const int initial = static_cast<int>(def.guiDefault >= 0 ? def.guiDefault : def.min);
    row.spin = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                              FromDIP(wxSize(96, -1)), wxSP_ARROW_KEYS | wxALIGN_RIGHT,
                              static_cast<int>(def.min), static_cast<int>(def.max), initial);
    row.spin->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent& event) {
      changed();
      event.Skip();
    });
    // Typing in the field is reported as text events, apart from the arrows' spin events, so both
    // are bound. One edit may reach changed() more than once, and the callback has to bear that.
    row.spin->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
      changed();
      event.Skip();
    });
    value = row.spin;
  }
  value->SetToolTip(tip);
  if (row.enable) {
    // Matches the unticked box. Setting the box from code raises no event, so restore has to
    // enable or disable the value itself.
    value->Disable();
    row.enable->Bind(wxEVT_CHECKBOX, [this, value](wxCommandEvent& event) {
      value->Enable(event.IsChecked());
      changed();
      event.Skip();
    });
  }
  line->Add(value, 0, wxALIGN_CENTER_VERTICAL);
  sizer->Add(line, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(8));
}

void OptionsPane::addPathRow(wxSizer* sizer, Row& row, const wxString& label, const wxString& tip) {
  const OptionDef& def = *row.def;
  const bool list = def.kind == ArgKind::FileList;
  // Not stored in row.label, which stays null for path rows; that is how equaliseColumns knows to
  // pass them over.
  auto* caption = new wxStaticText(this, wxID_ANY, label);
  caption->SetToolTip(tip);
  sizer->Add(caption, 0, wxLEFT | wxRIGHT | wxTOP, FromDIP(8));

  auto* line = new wxBoxSizer(wxHORIZONTAL);
  if (list) {
    row.text = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                              FromDIP(wxSize(-1, 56)), wxTE_MULTILINE);
    row.text->SetToolTip(tip + "\n\nOne path per line.");
  } else {
    row.text = new wxTextCtrl(this, wxID_ANY, wxEmptyString);
    row.text->SetToolTip(tip);
  }
  row.text->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
    changed();
    event.Skip();
  });
  line->Add(row.text, 1, wxEXPAND | wxRIGHT, FromDIP(4));

  row.browse = new wxButton(this, wxID_ANY, "...", wxDefaultPosition, FromDIP(wxSize(40, -1)));
  row.browse->SetToolTip("Browse...");
  wxTextCtrl* text = row.text;
  // Capturing `def` by reference is sound because it refers to the table's entry, not to this
  // function's row. The text control is captured by pointer and, like the button, lives until the
  // pane is rebuilt.
  row.browse->Bind(wxEVT_BUTTON, [this, &def, text](wxCommandEvent& event) {
    browse(def, text);
    event.Skip();
  });
  // Beside a multi-line list the button keeps its own height; beside a single-line field it
  // stretches to match.
  line->Add(row.browse, 0, list ? 0 : wxEXPAND);
  sizer->Add(line, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(8));
}

void OptionsPane::browse(const OptionDef& def, wxTextCtrl* text) {
  const wxString label = wxString::FromUTF8(def.label);
  // The dialog starts where the row's path is, by its real name.
  const wxString current = toolkitPath(pathOf(text->GetValue()));
  ChosenPaths chosen;
  switch (def.kind) {
    case ArgKind::Directory: {
      FolderDialog dialog(this, "Choose a folder: " + label, current);
      if (dialog.ShowModal() != wxID_OK) return;
      chosen = dialog.chosen();
      break;
    }
    case ArgKind::SaveFile:
    case ArgKind::OpenFile: {
      const long style = def.kind == ArgKind::SaveFile ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT
                                                       : wxFD_OPEN | wxFD_FILE_MUST_EXIST;
      PickFileDialog dialog(this, label, wxEmptyString, current, allFilesFilter(), style);
      if (dialog.ShowModal() != wxID_OK) return;
      chosen = dialog.chosen();
      break;
    }
    case ArgKind::FileList: {
      OpenFilesDialog dialog(this, label);
      if (dialog.ShowModal() != wxID_OK) return;
      chosen = dialog.chosen();
      break;
    }
    default: return;
  }
  // Told before the check for an empty choice, so the user hears of it even when none of the
  // chosen names can be used.
  sayLost(this, chosen.lost,
          "These paths were not used: their names cannot be passed on to the commands.",
          "Paths not used");
  if (chosen.paths.empty()) return;
  wxArrayString shown;
  // The bytes must be recorded before SetValue: it raises a text event, whose handler calls
  // changed(), and a callback that collects the options at that point needs pathOf to find them.
  for (const std::string& path : chosen.paths) shown.push_back(shownFor(path));
  text->SetValue(def.kind == ArgKind::FileList ? withPathsAppended(text->GetValue(), shown)
                                               : shown.front());
  changed();
}

wxString OptionsPane::shownFor(const std::string& path) {
  const wxString shown = readable(path);
  // If two paths have the same readable text, the later choice wins. Entries outlive a rebuild of
  // the rows, so text put back by restore still leads to its bytes.
  chosenBytes[shown] = path;
  return shown;
}

std::string OptionsPane::pathOf(const wxString& text) const {
  // The exact text is tried first because a chosen name may itself begin or end with a space.
  // Trimming comes second, for stray spaces typed around a chosen path. Text of spaces alone ends
  // up as an empty path, which collect leaves out.
  for (const wxString& form : {text, trimmed(text)}) {
    const auto found = chosenBytes.find(form);
    if (found != chosenBytes.end()) return found->second;
  }
  return utf8(trimmed(text));
}

// Two passes: the first finds the widest label and value among the Number rows, the second gives
// those widths to each of them. Labels of 120 and 180 pixels both get a minimum of 180, so the
// values line up.
void OptionsPane::equaliseColumns() {
  int labelWidth = 0;
  int valueWidth = 0;
  for (const Row& row : rows) {
    if (row.label == nullptr) continue;
    wxWindow* value = row.spin ? static_cast<wxWindow*>(row.spin) : row.text;
    labelWidth = std::max(labelWidth, row.label->GetBestSize().GetWidth());
    valueWidth = std::max(valueWidth, value->GetBestSize().GetWidth());
  }
  for (const Row& row : rows) {
    if (row.label == nullptr) continue;
    wxWindow* value = row.spin ? static_cast<wxWindow*>(row.spin) : row.text;
    row.label->SetMinSize(wxSize(labelWidth, -1));
    value->SetMinSize(wxSize(valueWidth, -1));
  }
}

void OptionsPane::showValidity(const Row& row) {
  std::int64_t value = 0;
  const bool valid = parseNumberText(row.text->GetValue(), *row.def, value);
  // wxNullColour returns the field to its theme colours. The invalid state sets black text along
  // with the pale red, so it stays readable under a dark theme.
  row.text->SetBackgroundColour(valid ? wxNullColour : wxColour(255, 200, 200));
  row.text->SetForegroundColour(valid ? wxNullColour : wxColour(0, 0, 0));
  row.text->Refresh();
}

Options OptionsPane::collect() const {
  Options options;
  options.command = commandName(command);
  for (const Row& row : rows) {
    const OptionDef& def = *row.def;
    switch (def.kind) {
      case ArgKind::Flag:
        // A flag carries no value: ticked it is set with empty text, unticked it is left out.
        if (row.flag->GetValue()) def.access.set(options, "");
        break;
      case ArgKind::Number: {
        if (row.enable && !row.enable->GetValue()) break;
        const wxString text =
            row.spin ? wxString::Format("%d", row.spin->GetValue()) : row.text->GetValue();
        std::int64_t value = 0;
        // A row without a check box is passed only when it differs from its default: with a
        // default of 5, a 5 is left out and a 6 is passed. A ticked row is passed whatever its
        // number. Text that does not parse is left out.
        if (parseNumberText(text, def, value) && (row.enable || value != def.guiDefault)) {
          def.access.set(options, utf8(text));
        }
        break;
      }
      case ArgKind::Directory:
      case ArgKind::SaveFile:
      case ArgKind::OpenFile: {
        const std::string path = pathOf(row.text->GetValue());
        if (!path.empty()) def.access.set(options, path);
        break;
      }
      case ArgKind::FileList:
        // The setter is called once per non-empty line, in the order of the lines.
        for (const wxString& line : splitLines(row.text->GetValue())) {
          const std::string path = pathOf(line);
          if (!path.empty()) def.access.set(options, path);
        }
        break;
    }
  }
  return options;
}

std::map<wxString, OptionsPane::Saved> OptionsPane::snapshot() const {
  std::map<wxString, Saved> state;
  for (const Row& row : rows) {
    Saved entry;
    // A row has a flag or an enable box but not both, so one `on` serves either. Text is kept as
    // typed, even when it is not a valid number, so a half-finished entry survives a rebuild.
    if (row.flag) entry.on = row.flag->GetValue();
    if (row.enable) entry.on = row.enable->GetValue();
    if (row.spin) {
      entry.value = wxString::Format("%d", row.spin->GetValue());
    } else if (row.text) {
      entry.value = row.text->GetValue();
    }
    state[keyOf(*row.def)] = entry;
  }
  return state;
}

void OptionsPane::restore() {
  for (const Row& row : rows) {
    const auto found = saved.find(keyOf(*row.def));
    // An option with nothing saved keeps the state its row was built with.
    if (found == saved.end()) continue;
    const Saved& entry = found->second;
    if (row.flag) row.flag->SetValue(entry.on);
    if (row.enable) row.enable->SetValue(entry.on);
    if (row.spin) {
      long value = 0;
      // A long can be wider than an int, so the range is checked before the cast; text that is not
      // a number leaves the spin as it was built.
      if (entry.value.ToLong(&value, 10) && value >= INT_MIN && value <= INT_MAX) {
        row.spin->SetValue(static_cast<int>(value));
      }
      if (row.enable) row.spin->Enable(entry.on);
    } else if (row.text) {
      // ChangeValue, unlike SetValue, raises no text event, so refilling the rows does not report
      // a change. The validity colour normally follows from that event and has to be set by hand
      // below.
      row.text->ChangeValue(entry.value);
      if (row.def->kind == ArgKind::Number) showValidity(row);
      if (row.enable) row.text->Enable(entry.on);
    }
  }
}

}  // namespace dulo

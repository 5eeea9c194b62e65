// Drives a real MainFrame the way a user would, by sending its controls the
// events their clicks and edits send, and reads back what the window shows.
#pragma once

#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/spinctrl.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "gui/main_frame.h"
#include "gui/options_pane.h"

namespace dulo::test {

// Owns one main window for a test and destroys it at the end.
class FrameDriver {
 public:
  FrameDriver() : frame_(new MainFrame()) {
    frame_->Show();
    settle();
  }
  explicit FrameDriver(MainFrame* frame) : frame_(frame) { settle(); }
  ~FrameDriver() { delete frame_; }
  FrameDriver(const FrameDriver&) = delete;
  FrameDriver& operator=(const FrameDriver&) = delete;

  MainFrame& frame() { return *frame_; }

  std::string commandLine() const { return frame_->commandLineControl()->GetValue().utf8_string(); }
  std::string status() const { return frame_->GetStatusBar()->GetStatusText(0).utf8_string(); }
  std::string console() const { return frame_->consoleControl()->GetValue().utf8_string(); }

  // Column 0 (the file names) of the list's rows, in row order.
  std::vector<std::string> listedNames() const {
    std::vector<std::string> names;
    wxListCtrl* list = frame_->fileListControl();
    for (long row = 0; row < list->GetItemCount(); ++row)
      names.push_back(list->GetItemText(row, 0).utf8_string());
    return names;
  }

  // Picks the command choice row with this label.
  void chooseCommand(const std::string& label) {
    wxChoice* choice = frame_->commandChoiceControl();
    const int row = choice->FindString(wxString::FromUTF8(label));
    ASSERT_NE(row, wxNOT_FOUND) << label;
    choice->SetSelection(row);
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(row);
    choice->ProcessWindowEvent(event);
    settle();
  }

  void setAdvanced(bool on) {
    toggle(frame_->advancedControl(), on);
    settle();
  }

  // The displayed row of the option with this name (and kind, when given).
  const OptionsPane::Row* row(const std::string& name) const {
    for (const OptionsPane::Row& row : frame_->options()->displayedRows()) {
      if (name == row.def->name) return &row;
    }
    return nullptr;
  }

  // The control that holds a row's value: its flag check box, spin or text.
  static wxWindow* valueControl(const OptionsPane::Row& row) {
    if (row.flag != nullptr) return row.flag;
    if (row.spin != nullptr) return row.spin;
    return row.text;
  }

  std::vector<std::string> rowNames() const {
    std::vector<std::string> names;
    for (const OptionsPane::Row& row : frame_->options()->displayedRows())
      names.emplace_back(row.def->name);
    return names;
  }

  // Checks or unchecks a flag row, or the enable check box of a number row.
  void check(const std::string& name, bool on) {
    const OptionsPane::Row* found = row(name);
    ASSERT_NE(found, nullptr) << name;
    toggle(found->flag ? found->flag : found->enable, on);
  }

  void spin(const std::string& name, int value) {
    const OptionsPane::Row* found = row(name);
    ASSERT_TRUE(found != nullptr && found->spin != nullptr) << name;
    found->spin->SetValue(value);
    wxSpinEvent event(wxEVT_SPINCTRL, found->spin->GetId());
    event.SetEventObject(found->spin);
    event.SetPosition(value);
    found->spin->ProcessWindowEvent(event);
  }

  // Types into a text row; the control sends its own change notification.
  void type(const std::string& name, const std::string& text) {
    const OptionsPane::Row* found = row(name);
    ASSERT_TRUE(found != nullptr && found->text != nullptr) << name;
    found->text->SetValue(wxString::FromUTF8(text));
  }

  // Clicks the "..." button of a path row; a test answers its dialog.
  void clickBrowse(const std::string& name) {
    const OptionsPane::Row* found = row(name);
    ASSERT_TRUE(found != nullptr && found->browse != nullptr) << name;
    wxCommandEvent event(wxEVT_BUTTON, found->browse->GetId());
    event.SetEventObject(found->browse);
    found->browse->ProcessWindowEvent(event);
  }

  // Lets the toolkit handle what is pending, as the running program's loop would.
  static void settle() { wxYield(); }

  void click(int id) {
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(frame_);
    frame_->ProcessWindowEvent(event);
  }

 private:
  static void toggle(wxCheckBox* box, bool on) {
    box->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(on ? 1 : 0);
    box->ProcessWindowEvent(event);
  }

  MainFrame* frame_;
};

}  // namespace dulo::test

// Answering the window's modal dialogs in a test: a dialog nobody expected
// fails the test (instead of printing a line and carrying on), and any dialog
// can be answered by a function that looks at it first.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

namespace dulo::test {

class GTestModalHook : public wxTestingModalHook {
 public:
  using wxTestingModalHook::wxTestingModalHook;

 protected:
  void ReportFailure(const wxString& message) override { ADD_FAILURE() << message.utf8_string(); }
};

// Answers a dialog of type T with what `reply` returns after looking at it.
template <typename T>
class Answer : public wxExpectModalBase<T, Answer<T>> {
 public:
  explicit Answer(std::function<int(T*)> reply) : reply_(std::move(reply)) {}

 protected:
  int OnInvoked(T* dialog) const override { return reply_(dialog); }

 private:
  std::function<int(T*)> reply_;
};

// For a step that must ask nothing: any dialog fails the test.
inline Answer<wxDialog> noDialog() {
  return Answer<wxDialog>([](wxDialog* dialog) {
           ADD_FAILURE() << "unexpected dialog: " << dialog->GetTitle().utf8_string();
           return wxID_CANCEL;
         })
      .Optional();
}

// The texts a dialog shows, top to bottom: its static texts' labels and its
// text boxes' contents.
inline std::vector<std::string> textsOf(wxWindow* window) {
  std::vector<std::string> texts;
  for (wxWindow* child : window->GetChildren()) {
    if (auto* label = dynamic_cast<wxStaticText*>(child)) {
      texts.push_back(label->GetLabel().utf8_string());
    } else if (auto* box = dynamic_cast<wxTextCtrl*>(child)) {
      texts.push_back(box->GetValue().utf8_string());
    }
  }
  return texts;
}

// A text with its line breaks as spaces: wrapping a label turns the spaces
// where it breaks into line breaks.
inline std::string flat(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

}  // namespace dulo::test

#undef wxTEST_DIALOG_HOOK_CLASS
#define wxTEST_DIALOG_HOOK_CLASS dulo::test::GTestModalHook

// The tests that need a window manager run in a child of the test program
// of their own, on a private display with openbox on it (gui_test_main.cpp
// starts it when this variable is set), so that the window manager's title
// bars never reach the other tests' windows.
#pragma once

namespace dulo::test {

inline constexpr const char* kWindowManagerRun = "DULO_GUI_TEST_WINDOW_MANAGER";

}  // namespace dulo::test

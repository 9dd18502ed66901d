#pragma once
// Nothing slow on the GUI thread. The shell marks the update and the view as a GUI section;
// the blocking services (a database checkout, a keyring call) ask `check_off_gui` first,
// and such a call inside a section is a violation. A violation
// goes to the installed handler: the test executables install one that fails the running
// test; a build without NDEBUG aborts with the call's name; other builds only count it.
#include <cstdint>

namespace tarnvik::runtime {

// Marks the current thread as running an update or a view while it lives (nests).
class GuiSection {
  public:
    explicit GuiSection(const char* where);
    ~GuiSection();
    GuiSection(const GuiSection&) = delete;
    GuiSection& operator=(const GuiSection&) = delete;

  private:
    const char* outer_;
};

// Whether the current thread is inside a section.
bool in_gui_section();

// Reports `call` when the current thread is inside a section.
void check_off_gui(const char* call);

// `call` is what blocked, `where` the section ("update", "view", ...).
using GuiViolationHandler = void (*)(const char* call, const char* where);
// Installs the handler (nullptr: the build's default); returns the previous one.
GuiViolationHandler set_gui_violation_handler(GuiViolationHandler handler);

}  // namespace tarnvik::runtime

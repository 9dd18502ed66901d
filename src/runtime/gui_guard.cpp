/*
 * Keeps a section name per thread, set and restored by a scope object, and looks at it when a
 * blocking call announces itself. Outside a section the check returns before it loads the handler,
 * an atomic pointer shared by all threads. The name is kept as a pointer, so its text must outlive
 * the section.
 */
#include "runtime/gui_guard.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tarnvik::runtime {
namespace {

thread_local const char* t_section = nullptr;

std::atomic<GuiViolationHandler> g_handler{nullptr};

void default_handler([[maybe_unused]] const char* call, [[maybe_unused]] const char* where) {
#ifndef NDEBUG
    std::fprintf(stderr, "tarnvik: blocking call %s inside the GUI %s\n", call, where);
    std::abort();
#endif
}

}  // namespace

GuiSection::GuiSection(const char* where) : outer_(t_section) {
    // The outermost name stays: a view built inside an update is still the update's.
    if (t_section == nullptr) t_section = where;
}

GuiSection::~GuiSection() {
    // In a nested section outer_ equals the current name, so only the outermost destructor brings
    // back null.
    t_section = outer_;
}

bool in_gui_section() {
    return t_section != nullptr;
}

void check_off_gui(const char* call) {
    if (t_section == nullptr) return;
    GuiViolationHandler h = g_handler.load();
    (h != nullptr ? h : default_handler)(call, t_section);
}

GuiViolationHandler set_gui_violation_handler(GuiViolationHandler handler) {
    return g_handler.exchange(handler);
}

}  // namespace tarnvik::runtime

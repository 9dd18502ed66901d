/*
 * Routes the PDF library's messages to the debug log and to the innermost capture on the thread
 * where they arise. The handler is one per process, while the capture pointer is per thread, so
 * parallel runs do not mix their texts.
 */
#include "ai/ocr/pdf_messages.hpp"

#include <mutex>

#include <poppler-global.h>

#include "log/log.hpp"
#include "log/targets.hpp"

namespace tarnvik::ai::ocr {
namespace {

thread_local PdfMessageCapture* t_capture = nullptr;

void on_pdf_message(const std::string& message, void*) {
    if (t_capture != nullptr) t_capture->add(message);
    log::debug(log::targets::kAiOcr, "mensagem da biblioteca PDF",
               {log::text("mensagem", message)});
}

}  // namespace

void route_pdf_library_messages() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(&on_pdf_message, nullptr); });
}

// Captures nest as a stack: each remembers the one it hides and its destructor puts that one back,
// so they must end in reverse order of creation.
PdfMessageCapture::PdfMessageCapture() : outer_(t_capture) {
    route_pdf_library_messages();
    t_capture = this;
}

PdfMessageCapture::~PdfMessageCapture() {
    t_capture = outer_;
}

void PdfMessageCapture::add(const std::string& message) {
    constexpr size_t kMaxText = 4096;
    if (text_.size() >= kMaxText) return;
    if (!text_.empty()) text_ += "; ";
    text_ += message.substr(0, kMaxText - text_.size());
}

}  // namespace tarnvik::ai::ocr

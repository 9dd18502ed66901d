#pragma once
// Poppler writes its parser complaints to standard error by default. Here they go to the
// log at debug level instead, and a capture on the calling thread also collects them, so a
// PDF that does not open can be reported with the library's own reason.
#include <string>

namespace tarnvik::ai::ocr {

// Installs the route once per process; later calls do nothing.
void route_pdf_library_messages();

// Collects the PDF library's messages on this thread while it lives (installs the route).
class PdfMessageCapture {
  public:
    PdfMessageCapture();
    ~PdfMessageCapture();
    PdfMessageCapture(const PdfMessageCapture&) = delete;
    PdfMessageCapture& operator=(const PdfMessageCapture&) = delete;

    // The messages so far, joined by "; " (at most a few kilobytes), or "" when none.
    const std::string& text() const { return text_; }
    void add(const std::string& message);

  private:
    std::string text_;
    PdfMessageCapture* outer_ = nullptr;
};

}  // namespace tarnvik::ai::ocr

#pragma once
// The general error value: one display text over an optional chain of causes, so start-up
// can print a fatal failure as its context and then every cause on its own line.
#include <memory>
#include <string>
#include <vector>

namespace tarnvik {

class Error {
  public:
    Error() = default;
    explicit Error(std::string text) : text_(std::move(text)) {}
    Error(std::string text, Error cause)
        : text_(std::move(text)), cause_(std::make_shared<const Error>(std::move(cause))) {}

    const std::string& text() const { return text_; }
    const Error* cause() const { return cause_.get(); }

    // Wraps this error as the cause of a new one that says what was being done.
    Error context(std::string what) const& { return Error(std::move(what), *this); }
    Error context(std::string what) && { return Error(std::move(what), std::move(*this)); }

    // This error's text followed by the texts of its causes, outermost first.
    std::vector<std::string> chain() const;

    // The outermost text, then ": " and each cause (one line, for logs and status texts).
    std::string display_chain() const;

  private:
    std::string text_;
    std::shared_ptr<const Error> cause_;
};

}  // namespace tarnvik

#include "ai/gguf/jinja_template.hpp"

#include <climits>
#include <exception>

#include <common/chat.h>
#include <common/log.h>

#include "ai/gguf/backend.hpp"

namespace tarnvik::ai::gguf {
namespace {

// The common library logs through its own logger (a warning at every plain render, the
// parser's errors); it stays as quiet as llama.cpp is unless the runtime's logs are on.
class QuietCommonLog {
  public:
    QuietCommonLog() : saved_(common_log_get_verbosity_thold()) {
        if (!gguf_logs_enabled()) common_log_set_verbosity_thold(INT_MIN);
    }
    ~QuietCommonLog() { common_log_set_verbosity_thold(saved_); }
    QuietCommonLog(const QuietCommonLog&) = delete;
    QuietCommonLog& operator=(const QuietCommonLog&) = delete;

  private:
    int saved_;
};

common_chat_msg message(const char* role, const std::string& content) {
    common_chat_msg m;
    m.role = role;
    m.content = content;
    return m;
}

// Why the template does not parse. common_chat_templates_init rethrows the parser's
// exception as a plain std::exception (its text lost), so the template is parsed again
// here for the reason.
std::string parse_failure(const std::string& source, const char* fallback) {
    try {
        common_chat_template parsed(source, "", "");
    } catch (const std::exception& e) {
        return e.what();
    }
    return fallback;
}

}  // namespace

Result<std::string, std::string> render_jinja_chat(const llama_model* model,
                                                   const std::string& source,
                                                   const std::string& system,
                                                   const std::string& user, bool enable_thinking) {
    QuietCommonLog quiet;
    common_chat_templates_ptr templates;
    try {
        templates = common_chat_templates_init(model, source);
    } catch (const std::exception& e) {
        return Err(parse_failure(source, e.what()));
    }
    try {
        common_chat_templates_inputs in;
        in.messages = {message("system", system), message("user", user)};
        in.add_generation_prompt = true;
        in.use_jinja = true;
        in.enable_thinking = enable_thinking;
        // The prompt only: no output parser is built for the answer.
        in.force_pure_content = true;
        return common_chat_templates_apply(templates.get(), in).prompt;
    } catch (const std::exception& e) {
        return Err(std::string(e.what()));
    }
}

}  // namespace tarnvik::ai::gguf

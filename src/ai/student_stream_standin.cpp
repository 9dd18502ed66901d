// Stand-in for the compact student's stream until its native runtime is built: it knows
// where the artefact folder must be, and since it cannot generate, a folder that exists
// gives a load error. Both are the student's own failure forms, so the relay and the
// operator texts treat them as they will treat the real ones.
#include <filesystem>
#include <system_error>

#include "ai/student_stream.hpp"

namespace tarnvik::ai {
namespace {

class StudentStandInStream final : public BrainStream {
  public:
    StudentStandInStream(std::string dir, runtime::CancelHandle cancel)
        : dir_(std::move(dir)), cancel_(std::move(cancel)) {}

    std::optional<ChatStreamEvent> next() override {
        if (done_ || cancel_.is_cancelled()) return std::nullopt;
        done_ = true;
        std::error_code ec;
        if (dir_.empty() || !std::filesystem::is_directory(dir_, ec)) {
            return ChatStreamEvent(event::Failed{"artifact not found: " + dir_});
        }
        return ChatStreamEvent(
            event::Failed{"load error: the compact student runtime is not part of this build"});
    }

  private:
    std::string dir_;
    runtime::CancelHandle cancel_;
    bool done_ = false;
};

}  // namespace

BrainStreamPtr student_token_stream(std::string artifact_dir, std::string,
                                    runtime::CancelHandle cancel) {
    return std::make_unique<StudentStandInStream>(std::move(artifact_dir), std::move(cancel));
}

}  // namespace tarnvik::ai

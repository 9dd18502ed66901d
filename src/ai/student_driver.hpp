#pragma once
// The compact student's driver over its C interface: where its files are, loading the
// model with its priors, generating tokens, and the brain test's timed load.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

struct StudentHandle;

namespace tarnvik::ai {

struct StudentPaths {
    std::filesystem::path manifest;
    std::optional<std::filesystem::path> transition, cluster, trigram;
};

// Owns a loaded handle; frees it when dropped.
class LoadedStudent {
  public:
    LoadedStudent(StudentHandle* handle, uint64_t vocab_size)
        : handle_(handle), vocab_(vocab_size) {}
    LoadedStudent(LoadedStudent&& o) noexcept : handle_(o.handle_), vocab_(o.vocab_) {
        o.handle_ = nullptr;
    }
    LoadedStudent& operator=(LoadedStudent&&) = delete;
    LoadedStudent(const LoadedStudent&) = delete;
    ~LoadedStudent();
    const StudentHandle* handle() const { return handle_; }
    uint64_t vocab_size() const { return vocab_; }

  private:
    StudentHandle* handle_;
    uint64_t vocab_;
};

// Tokens generated per answer when NIMBREL_LOCAL_MAX_TOKENS is unset or not a number, and
// the most it may ask for.
inline constexpr uint64_t kStudentDefaultMaxTokens = 48;
inline constexpr uint64_t kStudentMaxTokensCap = 4096;

// None when `dir` holds no student.json. Reads NIMBREL_{TRANSITION,CLUSTER,TRIGRAM}_PRIOR.
std::optional<StudentPaths> resolve_student_paths(const std::filesystem::path& dir);
// Error: "failed to load student artifact: {reason}". A prior that fails is left out and
// logged with its reason.
Result<LoadedStudent, std::string> load_student_artifact(const StudentPaths& paths);
// Asked after each generated token (the last one written); true ends the generation there.
using StopToken = std::function<bool(int64_t token)>;
std::vector<int64_t> student_generate_tokens(const StudentHandle* handle, int32_t start,
                                             uint64_t max, const StopToken& stop = {});
// NIMBREL_LOCAL_MAX_TOKENS, or 48; clamped to kStudentMaxTokensCap.
uint64_t student_max_tokens_from_env();
// Load time in whole milliseconds, or the Portuguese text of the brain test.
Result<uint64_t, std::string> probe_student_artifact(const std::filesystem::path& dir);

}  // namespace tarnvik::ai

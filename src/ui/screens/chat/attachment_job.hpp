#pragma once
// Reading a picked chat attachment: refused at once above 20 MiB, then read (a regular
// file only, bounded) and prepared on the blocking pool with a 90-second limit for reading
// and OCR. Every failure is an operator text in the interface language.
#include <chrono>
#include <filesystem>
#include <optional>

#include "ai/attachments/attachments.hpp"
#include "ui/common/records.hpp"
#include "ui/common/text_result.hpp"

namespace tarnvik::ui::chat {

using ChatFileResult = common::TextResult<std::optional<common::ChatAttachment>>;

inline constexpr uint64_t kChatAttachmentSizeLimit = 20971520;  // 20 MiB
inline constexpr std::chrono::seconds kChatAttachmentTimeLimit{90};

// The shell's record of a prepared file.
common::ChatAttachment to_chat_attachment(ai::PreparedAttachment prepared);

// Waits (on the calling thread) for the blocking-pool reader at most `limit`; a reader that
// outlives it is left to finish and its result is dropped.
ChatFileResult load_chat_attachment(const std::filesystem::path& path,
                                    std::chrono::milliseconds limit = kChatAttachmentTimeLimit);

}  // namespace tarnvik::ui::chat

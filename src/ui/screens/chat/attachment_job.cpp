/*
 * Refuses an oversized file by its metadata, hands the reading to the blocking pool and waits on a
 * channel for the outcome. The reader's own error, an expired wait and a reader that ended without
 * sending all come back as error texts. The job owns copies of the path and the language, since it
 * may still run after the call has returned.
 */
#include "ui/screens/chat/attachment_job.hpp"

#include <system_error>

#include "runtime/channel.hpp"
#include "runtime/pool.hpp"
#include "ui/common/language.hpp"

namespace tarnvik::ui::chat {
namespace {

using common::tr;

std::string too_large_text() {
    return std::string(
        tr({"O arquivo excede o limite local de 20 MB.", "The file exceeds the local 20 MB limit.",
            "文件超出本地 20 MB 限制。"}));
}
std::string reader_failed_text() {
    return std::string(tr({"O leitor do arquivo falhou de forma inesperada.",
                           "The file reader failed unexpectedly.", "文件读取器意外失败。"}));
}
std::string time_limit_text() {
    return std::string(tr({"A leitura e o OCR do arquivo excederam 90 segundos.",
                           "Reading and OCR exceeded 90 seconds.", "文件读取和 OCR 超过 90 秒。"}));
}

}  // namespace

common::ChatAttachment to_chat_attachment(ai::PreparedAttachment prepared) {
    if (auto* image = std::get_if<ai::CompletionImage>(&prepared))
        return common::chat_attachment::Image{std::move(*image)};
    // With two alternatives handled, `std::get` throws if the variant holds neither. `prepared` is
    // taken by value, so its strings can be moved out.
    auto& text = std::get<ai::TextAttachment>(prepared);
    return common::chat_attachment::File{std::move(text.name), std::move(text.content)};
}

ChatFileResult load_chat_attachment(const std::filesystem::path& path,
                                    std::chrono::milliseconds limit) {
    std::error_code ec;
    // On failure `file_size` returns the largest `uintmax_t`, so `ec` has to be tested before the
    // size is compared.
    const auto size = std::filesystem::file_size(path, ec);
    // Unreadable metadata is left to the reader, which meets the same file.
    if (!ec && size > kChatAttachmentSizeLimit) return Err(too_large_text());

    const uint8_t language = common::ui_language_byte();
    // One slot is enough, as the job sends a single result on either branch.
    auto ch = runtime::bounded_channel<ChatFileResult>(1);
    // A reader that throws sends nothing: the pool reports it and the waiter reads the
    // reader-failed text.
    runtime::blocking_pool().submit([tx = std::move(ch.tx), path, language]() mutable {
        auto read = ai::read_attachment_file(path, language);
        if (!read) {
            tx.send(ChatFileResult(Err(std::move(read).error())));
        } else {
            tx.send(ChatFileResult(
                std::optional<common::ChatAttachment>(to_chat_attachment(std::move(*read)))));
        }
    });
    auto r = ch.rx.recv_for(limit);
    if (r.status == runtime::RecvStatus::Item) return std::move(*r.item);
    if (r.status == runtime::RecvStatus::TimedOut) return Err(time_limit_text());
    return Err(reader_failed_text());
}

}  // namespace tarnvik::ui::chat

// Routing one send and the send pipeline (see chat.hpp).
#include <algorithm>
#include <utility>

#include "ai/endpoint/endpoint.hpp"
#include "ai/gguf/settings.hpp"
#include "ai/provider_texts.hpp"
#include "ai/routing.hpp"
#include "base/text/text.hpp"
#include "db/sessions.hpp"
#include "db/settings.hpp"
#include "log/log.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/chat/chat_text.hpp"
#include "ui/screens/chat/draft.hpp"
#include "ui/screens/chat/system_prompt.hpp"
#include "ui/services/memory_services.hpp"
#include "ui/services/routing_notice.hpp"
#include "ui/state/chat.hpp"
#include "ui/state/chat_stream.hpp"
#include "ui/state/log_targets.hpp"

namespace tarnvik::ui::state {
namespace {

using services::RoutingNotice;
using Tag = ai::ProviderKind::Tag;

// Turns the composer's text, or the last prompt on a retry, into a running AI request.
// send_chat_prompt settles prompt and attachment, has choose_chat_route pick the brain, then
// pushes the transcript entries and returns a task that joins the row writes, the answer stream
// and the clearing of the draft. A refused route leaves composer, attachment and transcript as
// they were and puts the reason in the notice. The prompt's row jobs take their lane places on the
// calling thread, so their order is that of the calls, not of the pool's scheduling.
std::nullopt_t refuse(AppState& s, services::RoutingNotice n) {
    s.notice = UiText(services::routing_notice_text(n));
    return std::nullopt;
}

// Decides whether a failed answer could fall back to the local model. A Named provider is judged
// by its endpoint: one on a loopback address counts as local, so AUTO does not arm the fallback
// for it.
bool is_remote(const ai::BrainRoute& r) {
    switch (r.provider.tag) {
        case Tag::OpenAi:
        case Tag::Moonshot:
        case Tag::Zai:
            return true;
        case Tag::Named:
            return !ai::endpoint::endpoint_is_loopback(r.endpoint);
        default:
            return false;
    }
}

// Takes at most 4 lines, which arrive newest first, and reverses them so the model reads them in
// the order they were said. No lines give an empty string, so a first prompt carries no bare
// header.
std::string recent_conversation_block(const std::vector<ChatEntry>& transcript) {
    auto lines = format_transcript_lines(transcript, 4);
    if (lines.empty()) return {};
    std::reverse(lines.begin(), lines.end());
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    return "[CONVERSA RECENTE:\n" + joined + "]\n\n";
}

}  // namespace

AttachmentKind attachment_kind(const std::optional<ChatAttachment>& a) {
    if (!a) return AttachmentKind::None;
    return std::holds_alternative<chat_attachment::Image>(a->v) ? AttachmentKind::Image
                                                                : AttachmentKind::File;
}

// Tries the cases in a fixed order: image, picked brain, then AUTO. On nullopt the notice already
// tells the reason, so the caller just stops.
std::optional<ChosenRoute> choose_chat_route(AppState& s, std::string_view routing_text,
                                             AttachmentKind attachment) {
    const auto& c = s.credentials;
    std::optional<ChosenRoute> chosen;
    // 1. An image is read by the local model, whatever is picked.
    if (attachment == AttachmentKind::Image) {
        auto local = ai::local_gguf_route();
        if (!local) return refuse(s, services::RoutingNotice::ImageNeedsLocalModel);
        if (!ai::gguf::resolve_mmproj_path(*local->model_path))
            return refuse(s, services::RoutingNotice::ImageNeedsProjector);
        chosen = ChosenRoute{std::move(*local), false, false};
    }
    // 2. Some brain must exist.
    if (!ai::any_cloud_brain_configured(c) && !c.student_artifact_dir &&
        !ai::gguf::gguf_model_path_from_env()) {
        return refuse(s, services::RoutingNotice::NoAiConfigured);
    }
    // 3. The one-shot escalation is spent by every send that gets here.
    const bool escalate = std::exchange(s.chat.escalate_next, false);
    // The refusals above return before the exchange, so a requested escalation survives them. From
    // here on it is gone, even when an image or a picked brain decides the route without looking
    // at it.
    if (!chosen) {
        if (s.chat.picked_brain_label != "AUTO") {
            // 4. A picked brain.
            auto route = ai::route_for_brain_label(c, s.chat.picked_brain_label);
            if (!route) {
                // The notice quotes the label, so it has to be built before the label is set back.
                // With AUTO restored, the next send is routed automatically instead of failing on
                // the same missing brain.
                s.notice = UiText("Brain '" + s.chat.picked_brain_label + "' ") +
                           services::routing_notice_text(services::RoutingNotice::BrainGone);
                s.chat.picked_brain_label = "AUTO";
                return std::nullopt;
            }
            chosen = ChosenRoute{std::move(*route), false, false};
        } else {
            // 5. AUTO.
            const bool code = s.council_mode == CouncilMode::Code;
            // In Code mode a Moonshot key settles the route without judging the prompt. Without
            // that key, Code mode shares the route_prompt branch with a disabled cascade.
            if (code && c.moonshot_key) {
                auto route = ai::route_for_brain_label(c, "Moonshot");
                if (!route) return refuse(s, services::RoutingNotice::InvalidMoonshotEndpoint);
                chosen = ChosenRoute{std::move(*route), false, false};
            } else if (code || !s.cascade_enabled) {
                auto route = ai::route_prompt(c, routing_text);
                if (!route) {
                    s.notice = std::string(services::kNoProviderForPrompt);
                    return std::nullopt;
                }
                chosen = ChosenRoute{std::move(*route), false, false};
            } else if (escalate || ai::is_complex_prompt(routing_text)) {
                // An escalated prompt takes this branch even if is_complex_prompt would call it
                // simple. That is how escalate_last_prompt gets a stronger brain for the same
                // text.
                auto route = ai::route_for_complex_prompt(c);
                if (!route) return refuse(s, services::RoutingNotice::NoFrontierBrain);
                chosen = ChosenRoute{std::move(*route), false, false};
            } else {
                auto route = ai::route_for_simple_prompt(c);
                if (!route) return refuse(s, services::RoutingNotice::NoBrain);
                // This is the one branch that marks the route as tier0; step 7 copies the mark
                // into the state for every route, so a later send by another branch clears it.
                chosen = ChosenRoute{std::move(*route), true, false};
            }
        }
    }
    // 6. Only AUTO on a remote brain arms the local fallback.
    chosen->fallback_armed = s.chat.picked_brain_label == "AUTO" && is_remote(chosen->route) &&
                             ai::local_gguf_route().has_value();
    // 7.
    s.chat.tier0_routed = chosen->tier0;
    return chosen;
}

std::vector<std::string> format_transcript_lines(const std::vector<ChatEntry>& transcript,
                                                 size_t n) {
    std::vector<ai::TranscriptEntryView> views;
    views.reserve(transcript.size());
    for (const auto& e : transcript) views.push_back({e.is_assistant(), e.content});
    std::vector<std::string> out;
    // The cursor starts one past the last entry and the walk goes backwards: with 10 entries it
    // begins at 10 and the first line out is the newest that qualifies. Callers that want reading
    // order must reverse the result.
    size_t cursor = views.size(), remaining = n;
    while (auto line = ai::next_transcript_line(views, cursor, remaining)) out.push_back(*line);
    return out;
}

// Finds the prompt's row by session and message id when both are known, otherwise by the number of
// the send that is still writing it. Without a pool, or with neither key, there is nothing to mark
// and the task is empty.
AppTask mark_pending_prompt_status(AppState& s, std::string_view status) {
    if (!s.pool) return AppTask::none();
    const bool known = s.chat.session_id && s.chat.pending_message_id;
    // A prompt whose rows have not reported yet is found by its send's number.
    if (!known && !s.chat.prompt_request) return AppTask::none();
    // The place is taken now, not inside the job. A "cancelled" asked for right after a send
    // therefore queues behind the insert of that prompt's row, which must exist before its status
    // can change.
    auto place = std::make_shared<runtime::LanePlace>(s.chat.rows->lane->take());
    return AppTask::fire(
        "chat.rows", runtime::PoolKind::Blocking,
        [rows = s.chat.rows, place, pool = *s.pool,
         session = known ? s.chat.session_id : std::nullopt,
         message = known ? s.chat.pending_message_id : std::nullopt,
         request = s.chat.prompt_request.value_or(0), status = std::string(status)] {
            place->wait_turn();
            chat::store_prompt_status(*rows, pool, session, message, request, status);
            place->done();
        });
}

AppTask send_chat_prompt(AppState& s, bool retry) {
    // 1.
    if (s.chat.generating) return AppTask::none();
    // 2, 3.
    std::string prompt = retry ? s.chat.last_prompt.value_or(std::string())
                               : std::string(text::trim_white_space(s.chat.composer_text));
    // This is a reference into the state, and step 6 empties pending_attachment. Read it only
    // before that point; afterwards use the local attachment.
    const std::optional<ChatAttachment>& source =
        retry ? s.chat.last_attachment : s.chat.pending_attachment;
    // An attachment alone is enough to send: the prompt becomes a default text fitting its kind.
    // With neither text nor attachment the call does nothing.
    if (prompt.empty()) {
        if (!source) return AppTask::none();
        prompt = std::string(attachment_kind(source) == AttachmentKind::Image
                                 ? chat::default_image_prompt()
                                 : chat::default_file_prompt());
    }
    // 4.
    const std::optional<std::string> unfinished =
        chat::detect_continuation(prompt, s.chat.transcript);
    // A prompt that continues an unfinished one is routed by the unfinished text, since the short
    // follow-up says little about how hard the task is. The same text later drives the memory
    // recall.
    const std::string routing_text = unfinished ? *unfinished : prompt;
    // 5.
    auto chosen = choose_chat_route(s, routing_text, attachment_kind(source));
    // Up to here nothing of the user's input has been consumed, so after a refusal the same text
    // and attachment can be sent again.
    if (!chosen) return AppTask::none();
    // 6.
    std::optional<ChatAttachment> attachment =
        retry ? s.chat.last_attachment : std::exchange(s.chat.pending_attachment, std::nullopt);
    std::string attachment_section;
    std::optional<ai::CompletionImage> image;
    if (attachment) {
        if (auto* file = std::get_if<chat_attachment::File>(&attachment->v)) {
            attachment_section = chat::attachment_block(file->name, file->text);
        } else {
            image = std::get<chat_attachment::Image>(attachment->v).image;
        }
    }
    const std::string shown =
        attachment ? chat::shown_prompt_with_attachment(prompt, attachment->name()) : prompt;
    // 7.
    s.chat.last_prompt = prompt;
    // The bare prompt and the attachment are remembered apart from the shown text, so a retry
    // rebuilds the attachment section instead of sending the attachment's display line as part of
    // the prompt.
    s.chat.last_attachment = attachment;
    // 8.
    std::string recent = recent_conversation_block(s.chat.transcript);
    const size_t recent_chars = chat::count_scalars(recent);
    // 9.
    const std::string& model = chosen->route.model;
    // On a retry the user's entry is already in the transcript and only the answer is added. The
    // empty assistant entry must come last, because the functions that end the turn look for it at
    // the back.
    if (!retry) s.chat.transcript.push_back(ChatEntry{shown, model, ChatRole::User});
    s.chat.transcript.push_back(ChatEntry{"", model, ChatRole::Assistant});
    // 10.
    AppTask draft_cleared;
    if (!retry) {
        s.chat.composer_text.clear();
        draft_cleared = write_setting(s, chat::clear_council_draft(s.chat));
    }
    // 11. A receipt belongs to one request: the new one has none yet.
    s.chat.generating = true;
    s.notice.reset();
    s.chat.last_context_plan.reset();
    s.chat.last_metrics.reset();
    s.chat.last_load_progress.reset();
    s.chat.zuveza_receipt.reset();
    // 12.
    AppTask rows;
    if (retry) {
        // A retry reuses the stored row: pending_message_id is kept and the status goes back to
        // "pending". A new prompt drops the id instead, until ChatPromptStored brings its own.
        rows = mark_pending_prompt_status(s, "pending");
    } else {
        s.chat.pending_message_id.reset();
    }
    // 13.
    const uint64_t request = ++s.chat.request_seq;
    s.chat.cancel_handle = runtime::new_cancel_handle();
    // 14. The prompt's rows are a job of the chat's row lane; its ids come back with
    // ChatPromptStored. A row the database refuses is said in the chat: the log may be on
    // the same full disk, and the turn goes on with its text in the transcript only.
    s.chat.turn_not_stored.reset();
    if (!retry && s.pool) {
        std::string title(text::first_scalars(prompt, 60));
        // Both sizes are in bytes and the title is a prefix of the prompt, so a shorter title
        // means that something was cut. A prompt of 75 characters gets its first 60 and the
        // ellipsis; one of exactly 60 stays as it is.
        if (title.size() < prompt.size()) title += "…";
        auto place = std::make_shared<runtime::LanePlace>(s.chat.rows->lane->take());
        // Until the ids arrive, this number is how mark_pending_prompt_status finds the row and
        // how prompt_stored recognises the report.
        s.chat.prompt_request = request;
        rows = AppTask::perform(
            "chat.rows", runtime::PoolKind::Blocking,
            [rows = s.chat.rows, place, pool = *s.pool, request, session = s.chat.session_id,
             title = std::move(title), shown]() -> Message {
                place->wait_turn();
                auto stored = chat::store_prompt_rows(*rows, pool, request, session, title, shown);
                place->done();
                return msg::ChatPromptStored{request, std::move(stored.session_id),
                                             std::move(stored.message_id),
                                             std::move(stored.not_stored)};
            });
    }
    // 15. The system prompt reads the session's summary: the request task builds it.
    chat::ChatRequestJob::SystemPromptInputs system_inputs{unfinished.has_value(), s.council_mode,
                                                           s.chat.picked_brain_label,
                                                           s.economy_output, s.credentials};
    // 16.
    std::string prompt_section =
        unfinished ? chat::continuation_block(*unfinished, prompt) : prompt;
    // 17.
    chat::ChatRequestJob job;
    job.request_id = request;
    job.route = std::move(chosen->route);
    job.system_inputs = std::move(system_inputs);
    job.recent_section = std::move(recent);
    job.recent_chars = recent_chars;
    job.attachment_section = std::move(attachment_section);
    job.prompt_section = std::move(prompt_section);
    job.image = std::move(image);
    job.recall_text = routing_text;
    job.session_id = s.chat.session_id;
    job.pool = s.pool;
    job.previous_conversation = services::mentions_previous_chat(routing_text);
    job.fallback_armed = chosen->fallback_armed;
    // The job shares the handle kept in the state, which cancel_ai_request triggers to stop it.
    job.cancel = *s.chat.cancel_handle;
    job.rows = s.chat.rows;
    // Read after step 14 has taken its place, so the count includes this send's own row job.
    job.rows_before = s.chat.rows->lane->taken();
    auto slot = s.ai_event_slot;
    AppTask out = std::move(rows);
    // Events reach the shell by two ways, the slot while the stream runs and the task's own
    // result; both go through chat_stream_message_to_message, so they arrive as the same Message
    // types.
    out.and_then(chat::ai_stream_relay(
                     std::move(job),
                     [slot](chat::ChatStreamMessage m) {
                         send_ai_event_step(slot, chat_stream_message_to_message(std::move(m)));
                     },
                     s.services.chat)
                     .map(&chat_stream_message_to_message));
    out.and_then(std::move(draft_cleared));
    return out;
}

}  // namespace tarnvik::ui::state

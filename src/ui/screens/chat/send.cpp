// Routing one send and the send pipeline (see turn.hpp).
#include <algorithm>
#include <utility>

#include "ai/endpoint/endpoint.hpp"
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
#include "ui/screens/chat/turn.hpp"
#include "ui/services/memory_services.hpp"
#include "ui/services/routing_notice.hpp"

namespace tarnvik::ui::chat {
namespace {

using services::RoutingNotice;
using Tag = ai::ProviderKind::Tag;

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
    return std::holds_alternative<common::chat_attachment::Image>(a->v) ? AttachmentKind::Image
                                                                        : AttachmentKind::File;
}

namespace {

// The routing of one send as a value: the state is changed by the caller alone, so the
// same choice can be made again as if the local model were gone.
struct RouteChoice {
    std::optional<ChosenRoute> chosen;
    UiText notice;                  // why there is no route
    bool escalation_spent = false;  // the one-shot escalation was read
    bool picked_gone = false;       // the picked brain is gone: the picker goes back to AUTO
};

RouteChoice refused(RoutingNotice n, bool spent = false) {
    RouteChoice r;
    r.notice = UiText(services::routing_notice_text(n));
    r.escalation_spent = spent;
    return r;
}

// `picked` and `escalate` are the picker's label and the one-shot escalation as the send
// found them.
RouteChoice pick_route(const std::string& picked, bool escalate, const ChatContext& ctx,
                       std::string_view routing_text, AttachmentKind attachment,
                       const std::optional<std::filesystem::path>& local_model,
                       bool has_projector) {
    const auto& creds = *ctx.credentials;
    const std::optional<ai::BrainRoute> local = ai::local_gguf_route(local_model);
    RouteChoice out;
    // 1. An image is read by the local model, whatever is picked.
    if (attachment == AttachmentKind::Image) {
        if (!local) return refused(RoutingNotice::ImageNeedsLocalModel);
        if (!has_projector) return refused(RoutingNotice::ImageNeedsProjector);
        out.chosen = ChosenRoute{*local, false, false};
    }
    // A brain not found while the keys are not read may be one whose key is still unknown:
    // the send says so, and neither the picked brain nor the escalation is given up.
    const bool keys_unknown = ctx.keys && !ctx.keys->read();
    auto not_found = [&](RouteChoice r) {
        if (!keys_unknown) return r;
        RouteChoice unread;
        unread.notice = common::keys_state_text(*ctx.keys);
        return unread;
    };
    // 2. Some brain must exist.
    if (!ai::any_cloud_brain_configured(creds) && !creds.student_artifact_dir && !local)
        return not_found(refused(RoutingNotice::NoAiConfigured));
    // 3. The one-shot escalation is spent by every send that gets here.
    out.escalation_spent = true;
    if (!out.chosen) {
        if (picked != "AUTO") {
            // 4. A picked brain.
            auto route = ai::route_for_brain_label(creds, picked, local);
            if (!route) {
                out.notice = UiText("Brain '" + picked + "' ") +
                             services::routing_notice_text(RoutingNotice::BrainGone);
                out.picked_gone = true;
                return not_found(std::move(out));
            }
            out.chosen = ChosenRoute{std::move(*route), false, false};
        } else {
            // 5. AUTO.
            const bool code = ctx.mode == common::CouncilMode::Code;
            if (code && creds.moonshot_key) {
                auto route = ai::route_for_brain_label(creds, "Moonshot", local);
                if (!route) return refused(RoutingNotice::InvalidMoonshotEndpoint, true);
                out.chosen = ChosenRoute{std::move(*route), false, false};
            } else if (code || !ctx.cascade_enabled) {
                auto route =
                    ai::route_prompt(creds, routing_text, ai::kOpenAiChatCompletionsUrl, local);
                if (!route) {
                    out.notice = std::string(services::kNoProviderForPrompt);
                    return not_found(std::move(out));
                }
                out.chosen = ChosenRoute{std::move(*route), false, false};
            } else if (escalate || ai::is_complex_prompt(routing_text)) {
                auto route = ai::route_for_complex_prompt(creds);
                if (!route) return not_found(refused(RoutingNotice::NoFrontierBrain, true));
                out.chosen = ChosenRoute{std::move(*route), false, false};
            } else {
                auto route = ai::route_for_simple_prompt(creds, local);
                if (!route) return not_found(refused(RoutingNotice::NoBrain, true));
                out.chosen = ChosenRoute{std::move(*route), true, false};
            }
        }
    }
    // 6. Only AUTO on a remote brain arms the local fallback.
    out.chosen->fallback_armed =
        picked == "AUTO" && is_remote(out.chosen->route) && local.has_value();
    return out;
}

// What the request does when it finds the local model's file gone as it starts: the route
// the same send takes without a local model, or the reason there is none.
std::optional<LocalModelGone> route_if_local_model_gone(const std::string& picked, bool escalate,
                                                        const ChatContext& ctx,
                                                        std::string_view routing_text,
                                                        AttachmentKind attachment,
                                                        const ChosenRoute& chosen) {
    // Only a route that would read the local model depends on its file.
    const bool reads_local = chosen.route.provider.tag == Tag::LocalGguf || chosen.fallback_armed;
    if (!reads_local || !ctx.local_model) return std::nullopt;
    RouteChoice next =
        pick_route(picked, escalate, ctx, routing_text, attachment, std::nullopt, false);
    LocalModelGone gone;
    gone.model = *ctx.local_model;
    if (next.chosen) {
        gone.next_route = std::move(next.chosen->route);
        gone.next_fallback_armed = next.chosen->fallback_armed;
    } else {
        gone.notice = std::move(next.notice);
        gone.picked_gone = next.picked_gone;
    }
    return gone;
}

}  // namespace

std::optional<ChosenRoute> choose_chat_route(ChatState& c, const ChatContext& ctx,
                                             std::string_view routing_text,
                                             AttachmentKind attachment) {
    RouteChoice choice = pick_route(c.picked_brain_label, c.escalate_next, ctx, routing_text,
                                    attachment, ctx.local_model, ctx.local_projector.has_value());
    if (choice.escalation_spent) c.escalate_next = false;
    if (!choice.chosen) {
        c.notice = std::move(choice.notice);
        if (choice.picked_gone) c.picked_brain_label = "AUTO";
        return std::nullopt;
    }
    // 7.
    c.tier0_routed = choice.chosen->tier0;
    return std::move(choice.chosen);
}

std::vector<std::string> format_transcript_lines(const std::vector<ChatEntry>& transcript,
                                                 size_t n) {
    std::vector<ai::TranscriptEntryView> views;
    views.reserve(transcript.size());
    for (const auto& e : transcript) views.push_back({e.is_assistant(), e.content});
    std::vector<std::string> out;
    size_t cursor = views.size(), remaining = n;
    while (auto line = ai::next_transcript_line(views, cursor, remaining)) out.push_back(*line);
    return out;
}

ChatTask mark_pending_prompt_status(ChatState& c, const ChatContext& ctx, std::string_view status) {
    if (!ctx.pool) return ChatTask::none();
    const bool known = c.session_id && c.pending_message_id;
    // A prompt whose rows have not reported yet is found by its send's number.
    if (!known && !c.prompt_request) return ChatTask::none();
    auto place = take_row_place(c, ctx);
    return ChatTask::fire(
        "chat.rows", runtime::PoolKind::Blocking,
        [rows = c.rows, place, pool = *ctx.pool, session = known ? c.session_id : std::nullopt,
         message = known ? c.pending_message_id : std::nullopt,
         request = c.prompt_request.value_or(0), status = std::string(status)] {
            place->wait_turn();
            chat::store_prompt_status(*rows, pool, session, message, request, status);
            place->done();
        });
}

ChatUpdate send_chat_prompt(ChatState& c, const ChatContext& ctx, bool retry) {
    // 1.
    if (c.generating) return ChatUpdate::none();
    // 2, 3.
    std::string prompt = retry ? c.last_prompt.value_or(std::string())
                               : std::string(text::trim_white_space(c.composer_text));
    const std::optional<ChatAttachment>& source = retry ? c.last_attachment : c.pending_attachment;
    if (prompt.empty()) {
        if (!source) return ChatUpdate::none();
        prompt = std::string(attachment_kind(source) == AttachmentKind::Image
                                 ? chat::default_image_prompt()
                                 : chat::default_file_prompt());
    }
    // 4.
    const std::optional<std::string> unfinished = chat::detect_continuation(prompt, c.transcript);
    const std::string routing_text = unfinished ? *unfinished : prompt;
    // 5.
    const std::string picked = c.picked_brain_label;
    const bool escalate = c.escalate_next;
    auto chosen = choose_chat_route(c, ctx, routing_text, attachment_kind(source));
    if (!chosen) return ChatUpdate::none();
    std::optional<LocalModelGone> if_local_model_gone = route_if_local_model_gone(
        picked, escalate, ctx, routing_text, attachment_kind(source), *chosen);
    // 6.
    std::optional<ChatAttachment> attachment =
        retry ? c.last_attachment : std::exchange(c.pending_attachment, std::nullopt);
    std::string attachment_section;
    std::optional<ai::CompletionImage> image;
    if (attachment) {
        if (auto* file = std::get_if<common::chat_attachment::File>(&attachment->v)) {
            attachment_section = chat::attachment_block(file->name, file->text);
        } else {
            image = std::get<common::chat_attachment::Image>(attachment->v).image;
        }
    }
    const std::string shown =
        attachment ? chat::shown_prompt_with_attachment(prompt, attachment->name()) : prompt;
    // 7.
    c.last_prompt = prompt;
    c.last_attachment = attachment;
    // 8.
    std::string recent = recent_conversation_block(c.transcript);
    const size_t recent_chars = chat::count_scalars(recent);
    // 9.
    const std::string& model = chosen->route.model;
    if (!retry) c.transcript.push_back(ChatEntry{shown, model, ChatRole::User});
    c.transcript.push_back(ChatEntry{"", model, ChatRole::Assistant});
    // 10.
    ChatUpdate out;
    if (!retry) {
        c.composer_text.clear();
        out.request(clear_council_draft(c));
    }
    // 11. A receipt belongs to one request: the new one has none yet.
    c.generating = true;
    c.notice.reset();
    clear_request_figures(c);
    c.zuveza_receipt.reset();
    // 12.
    ChatTask rows;
    if (retry) {
        rows = mark_pending_prompt_status(c, ctx, "pending");
    } else {
        c.pending_message_id.reset();
    }
    // 13.
    const uint64_t request = ++c.request_seq;
    c.cancel_handle = runtime::new_cancel_handle();
    // 14. The prompt's rows are a job of the chat's row lane; its ids come back with
    // ChatPromptStored. A row the database refuses is said in the chat: the log may be on
    // the same full disk, and the turn goes on with its text in the transcript only.
    c.turn_not_stored.reset();
    if (!retry && ctx.pool) {
        std::string title(text::first_scalars(prompt, 60));
        if (title.size() < prompt.size()) title += "…";
        auto place = take_row_place(c, ctx);
        c.prompt_request = request;
        rows = ChatTask::perform(
            "chat.rows", runtime::PoolKind::Blocking,
            [rows = c.rows, place, pool = *ctx.pool, request,
             session = chat::PromptSession{c.session_id, c.conversation_start, std::move(title)},
             shown]() -> ChatMessage {
                place->wait_turn();
                auto stored = chat::store_prompt_rows(*rows, pool, request, session, shown);
                place->done();
                return chat_msg::ChatPromptStored{request, std::move(stored.session_id),
                                                  std::move(stored.message_id),
                                                  std::move(stored.not_stored), stored.retried};
            });
    }
    // 15. The system prompt reads the session's residence agent: the request task builds it.
    chat::ChatRequestJob::SystemPromptInputs system_inputs{unfinished.has_value(), ctx.mode,
                                                           c.picked_brain_label, ctx.economy_output,
                                                           *ctx.credentials};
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
    job.session_id = c.session_id;
    if (ctx.pool) job.pool = *ctx.pool;
    job.previous_conversation = services::mentions_previous_chat(routing_text);
    job.fallback_armed = chosen->fallback_armed;
    job.if_local_model_gone = std::move(if_local_model_gone);
    job.cancel = *c.cancel_handle;
    job.rows = c.rows;
    job.rows_before = c.rows->lane->taken();
    out.task = std::move(rows);
    out.and_then(
        ai_stream_relay(std::move(job), ctx.sink, ctx.seams ? *ctx.seams : ChatRequestSeams{}));
    return out;
}

}  // namespace tarnvik::ui::chat

/*
 * Maps each routing refusal to its Portuguese, English and Chinese texts, in that order. It
 * returns all three instead of picking one, so a notice kept in the state can still be shown in
 * another language later.
 */
#include "ui/services/routing_notice.hpp"

namespace tarnvik::ui::services {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new refusal without a text.
common::Tr routing_notice_text(RoutingNotice n) {
    switch (n) {
        case RoutingNotice::ImageNeedsLocalModel:
            return {"Imagem exige um modelo GGUF local ativado em IAs & Chaves.",
                    "Images require a local GGUF model enabled in AIs & Keys.",
                    "图像功能需要在「AI 与密钥」中启用本地 GGUF 模型。"};
        case RoutingNotice::ImageNeedsProjector:
            return {
                "O modelo local não possui mmproj. Baixe novamente o Kimi multimodal ou "
                "configure TARNVIK_GGUF_MMPROJ.",
                "The local model has no mmproj. Re-download the multimodal Kimi or set "
                "TARNVIK_GGUF_MMPROJ.",
                "本地模型缺少 mmproj。请重新下载多模态 Kimi，或设置 TARNVIK_GGUF_MMPROJ。"};
        case RoutingNotice::NoAiConfigured:
            return {
                "Nenhuma IA configurada. Adicione uma chave em IAs & Chaves ou configure "
                "um modelo local.",
                "No AI configured. Add a key in AIs & Keys or set up a local model.",
                "未配置 AI。请在「AI 与密钥」中添加密钥，或配置本地模型。"};
        // A fragment, not a sentence: it follows the brain's name, as in "Brain 'X' is no longer
        // available — switched back to AUTO."
        case RoutingNotice::BrainGone:
            return {"não está mais disponível — voltei para AUTO.",
                    "is no longer available — switched back to AUTO.", "已不可用 — 已切回 AUTO。"};
        case RoutingNotice::InvalidMoonshotEndpoint:
            return {"Endpoint Moonshot inválido.", "Invalid Moonshot endpoint.",
                    "Moonshot 端点无效。"};
        case RoutingNotice::NoFrontierBrain:
            return {"Nenhum brain frontier disponível", "No frontier brain available",
                    "无可用的前沿 brain"};
        case RoutingNotice::NoBrain:
            return {"Nenhum brain disponível", "No brain available", "无可用 brain"};
    }
    // Reached only by a value outside the enumerators, which gives three empty texts.
    return {"", "", ""};
}

}  // namespace tarnvik::ui::services

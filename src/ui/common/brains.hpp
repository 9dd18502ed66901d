#pragma once
// What the screens and the shell use of the brains layer: the provider settings and their builder,
// the custom brain record, the two text helpers for finished answers and provider failures, and the
// brain catalogue.
#include <cstdint>
#include <string>

#include "ai/catalog.hpp"
#include "ai/provider_models.hpp"
#include "ai/provider_texts.hpp"
#include "ai/routes.hpp"
#include "ui/common/language.hpp"

namespace tarnvik::ui::common {

using ai::BrainEntry;
using ai::build_brain_catalog;
using ai::CustomBrain;
using ai::humanize_provider_error;
using ai::provider_credentials_from_env;
using ai::provider_model;
using ai::ProviderCredentials;
using ai::strip_think_blocks;
using ai::SyncedModelLists;

// How far the stored keys are known: not read yet, read (a key missing then is absent), or
// the keyring did not answer (`failure` says how). Until they are read a missing key is no
// missing key: nothing may invite the operator to paste one.
struct KeysRead {
    enum class State : uint8_t { Reading, Read, Unanswered };
    State state = State::Reading;
    std::string failure;

    bool read() const { return state == State::Read; }
    bool reading() const { return state == State::Reading; }
    bool unanswered() const { return state == State::Unanswered; }
};

// What the window says while the keys are read, and when the keyring did not answer.
inline constexpr Tr kKeysReadingText{
    "Lendo as chaves guardadas no cofre do sistema… (se ele pedir, desbloqueie-o)",
    "Reading the keys stored in the system keyring… (if it asks, unlock it)",
    "正在读取系统密钥库中保存的密钥…（如有提示，请解锁）"};
inline constexpr Tr kKeysUnansweredText{
    "O cofre do sistema não respondeu; as chaves guardadas não puderam ser lidas:",
    "The system keyring did not answer; the stored keys could not be read:",
    "系统密钥库未响应；无法读取已保存的密钥："};
inline UiText keys_unanswered_text(const KeysRead& keys) {
    return UiText(kKeysUnansweredText) + UiText(" " + keys.failure);
}
// What the window says of keys not read: being read, or why the keyring did not answer.
inline UiText keys_state_text(const KeysRead& keys) {
    return keys.reading() ? UiText(kKeysReadingText) : keys_unanswered_text(keys);
}
// What a key save says while it waits for the keyring.
inline constexpr Tr kKeyringWaitText{"Aguardando o cofre do sistema… (se ele pedir, desbloqueie-o)",
                                     "Waiting for the system keyring… (unlock it if it asks)",
                                     "正在等待系统密钥库…（如有提示，请解锁）"};
// The badge of a key not found while the keys are not read: being read, or not answered.
inline Tr unknown_key_badge(const KeysRead& keys) {
    return keys.reading() ? Tr{"LENDO O COFRE…", "READING THE KEYRING…", "正在读取密钥库…"}
                          : Tr{"COFRE SEM RESPOSTA", "KEYRING DID NOT ANSWER", "密钥库未响应"};
}

}  // namespace tarnvik::ui::common

/*
 * Maps the ledger's enumerations to their stored words, renders contract errors as text, and
 * checks identifiers, digests and free text. The word tables work by position: names_of hands out
 * a table, and the header's templates index it to write a name and search it to read one. Free
 * text goes through UTF-8 validation, a length count and then a scalar-by-scalar scan for control
 * characters. The hashing functions all end in the same SHA-256 helper.
 */
#include "db/agentic/types.hpp"

#include <array>

#include <fmt/format.h>

#include "base/digest.hpp"
#include "base/text/text.hpp"
#include "log/log.hpp"

namespace tarnvik::db::agentic {
namespace {
// A word's index is its enum value, here and in the tables below: "code" sits at 2, as
// TaskClass::Code does. name_of indexes without a bounds check, so an enumerator added without its
// word would read past the end, and reordering would change what is written and read.
constexpr std::string_view kTaskClass[] = {"research", "decision", "code", "benchmark",
                                           "operation"};
constexpr std::string_view kRisk[] = {"low", "medium", "high"};
constexpr std::string_view kEvidence[] = {"sources",      "claims",    "council_trace",
                                          "native_tests", "benchmark", "operator_approval",
                                          "artifact",     "provenance"};
constexpr std::string_view kPrivacy[] = {"local_only", "approved_providers"};
// is_terminal treats index 3 and above as ended, so open statuses must stay ahead of "succeeded".
constexpr std::string_view kStatus[] = {"queued",    "running",    "waiting_approval",
                                        "succeeded", "failed",     "cancelled",
                                        "timed_out", "unresolved", "interrupted"};
constexpr std::string_view kEffect[] = {"read_local", "read_external", "mutate_scoped",
                                        "execute_sandboxed"};
constexpr std::string_view kStepKind[] = {"recall", "research", "deliberate", "validate",
                                          "await_operator"};
constexpr std::string_view kDecision[] = {"approved", "rejected"};

bool refused_control(uint32_t c) {
    // Of the low range only tab, line feed and carriage return pass: 0x0A is accepted, 0x1B
    // refused. The second range covers DEL and the C1 controls, so 0x9F is refused and 0xA0
    // passes.
    if (c < 0x20) return c != 0x09 && c != 0x0A && c != 0x0D;
    return c >= 0x7F && c <= 0x9F;
}

// The next scalar value of well-formed UTF-8 at `i`; ill-formed bytes read as one value
// each (U+FFFD), which the field rule accepts as it accepts any non-control character.
uint32_t next_scalar(std::string_view s, size_t& i) {
    // Needs `i` below the size of `s`.
    const auto b0 = static_cast<uint8_t>(s[i]);
    // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A
    // continuation byte such as 0x80 matches no pattern and gives 0.
    size_t len = b0 < 0x80           ? 1
                 : (b0 >> 5) == 0x6  ? 2
                 : (b0 >> 4) == 0xE  ? 3
                 : (b0 >> 3) == 0x1E ? 4
                                     : 0;
    // A bad first byte or a sequence cut off by the end moves on by one byte only, so the caller's
    // loop still advances and the next byte is looked at afresh.
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    uint32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1Fu) : len == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: 0xC3 0xA9 starts as 3, then (3 << 6) | 0x29 gives
        // 0xE9.
        c = (c << 6) | (b & 0x3Fu);
    }
    i += len;
    return c;
}
}  // namespace

// The argument only selects the overload and its value is ignored. The span refers to a static
// table, so it stays valid for the life of the program.
std::span<const std::string_view> names_of(TaskClass) {
    return kTaskClass;
}
std::span<const std::string_view> names_of(RiskLevel) {
    return kRisk;
}
std::span<const std::string_view> names_of(EvidenceKind) {
    return kEvidence;
}
std::span<const std::string_view> names_of(PrivacyMode) {
    return kPrivacy;
}
std::span<const std::string_view> names_of(TaskStatus) {
    return kStatus;
}
std::span<const std::string_view> names_of(CapabilityEffect) {
    return kEffect;
}
std::span<const std::string_view> names_of(PlanStepKind) {
    return kStepKind;
}
std::span<const std::string_view> names_of(ApprovalDecision) {
    return kDecision;
}

std::string ContractError::display() const {
    switch (kind_) {
        case Kind::Invalid:
            return fmt::format("contrato inválido: {}", detail_);
        case Kind::HashMismatch:
            return "hash do contrato não corresponde ao conteúdo";
        case Kind::BudgetExceeded:
            return fmt::format("budget excedido: {}", detail_);
        case Kind::MissingEvidence:
            return fmt::format("evidência obrigatória ausente: {}", detail_);
        case Kind::Serialization:
            return fmt::format("falha ao serializar contrato: {}", detail_);
    }
    // Reached only if kind_ holds no named enumerator. A new Kind needs a case both here and in
    // debug().
    return {};
}

std::string ContractError::debug() const {
    switch (kind_) {
        case Kind::Invalid:
            return "Invalid(" + log::quote_text(detail_) + ")";
        case Kind::HashMismatch:
            return "HashMismatch";
        case Kind::BudgetExceeded:
            return "BudgetExceeded(" + log::quote_text(detail_) + ")";
        case Kind::MissingEvidence:
            return "MissingEvidence(" + log::quote_text(detail_) + ")";
        case Kind::Serialization:
            return "Serialization(" + log::quote_text(detail_) + ")";
    }
    return {};
}

bool is_ledger_identifier(std::string_view s) {
    // The length is in bytes, which equals characters for any accepted string, since a non-ASCII
    // byte fails the test below.
    if (s.empty() || s.size() > 128) return false;
    for (char ch : s) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                        (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == ':' ||
                        ch == '_';
        if (!ok) return false;
    }
    return true;
}

// Upper case passes too, while the digests made below are lower-case, so passing this check does
// not mean that equal digests match byte for byte.
bool is_hex_digest64(std::string_view s) {
    if (s.size() != 64) return false;
    for (char ch : s) {
        const bool ok =
            (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
        if (!ok) return false;
    }
    return true;
}

std::optional<ContractError> validate_text_field(std::string_view name, std::string_view value,
                                                 size_t min, size_t max) {
    // Each failure gives the same message, which names the field but not the rule that was broken.
    auto fail = [&] { return ContractError::invalid(fmt::format("{} inválido", name)); };
    // Ill-formed UTF-8 would be stored and then refused by the JSON reader on every load.
    if (!text::is_valid_utf8(value)) return fail();
    // Limits count scalar values, not bytes: "ação" counts as 4 although it takes 6 bytes. With
    // `min` at 0 an empty value passes, and the loop below does not run.
    const size_t n = text::count_scalars(value);
    if (n < min || n > max) return fail();
    for (size_t i = 0; i < value.size();) {
        // next_scalar moves `i` itself, which is why the loop has no step.
        if (refused_control(next_scalar(value, i))) return fail();
    }
    return std::nullopt;
}

std::string sha256_hex_of_bytes(std::span<const uint8_t> bytes) {
    return sha256_hex({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string sha256_hex_of_string(std::string_view text) {
    return sha256_hex(text);
}

std::string sha256_hex_owned(std::string&& buffer) {
    // Moving into a local frees the buffer's storage when this returns, rather than when the
    // caller's string dies. The caller must not rely on that string's content afterwards.
    std::string bytes = std::move(buffer);
    return sha256_hex_of_string(bytes);
}

}  // namespace tarnvik::db::agentic

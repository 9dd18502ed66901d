// The seats, their texts, the default brain per seat and the locality of a seat's brain.
#include <gtest/gtest.h>

#include "ai/council/seats.hpp"

namespace tarnvik::ai::council {
namespace {

// The id is built as provider:model, so cloud("custom:1", "a") gets the id "custom:1:a". The
// provider string also fills the display name and the last field.
BrainEntry cloud(std::string provider, std::string model,
                 std::string base = "https://api.example.com/v1", std::string key = "k") {
    return BrainEntry{provider + ":" + model, provider, model, provider,
                      transport::OpenAiCompatible{std::move(base), std::move(key)}};
}

// Unlike cloud(), the id is taken as given. The model name and path are fixed fillers, since these
// tests only choose and classify brains and never open them.
BrainEntry local(std::string id, std::string provider, ProviderKind kind) {
    BrainRoute route;
    route.provider = std::move(kind);
    route.model_path = "/models/x";
    return BrainEntry{std::move(id), provider, "m", provider, transport::Route{route}};
}

TEST(Seats, NamesPromptsAndProtocol) {
    const auto& seats = council_seats();
    EXPECT_EQ(seats[0].name, "Arquiteto");
    EXPECT_EQ(seats[1].name, "Cético");
    EXPECT_EQ(seats[2].name, "Visionário");
    EXPECT_EQ(seats[3].name, "Pragmático");
    // The size counts bytes, so an accented letter in UTF-8 counts as two. Any edit to the
    // protocol text, even a space, changes this number.
    EXPECT_EQ(kCouncilProtocol.size(), 451u);
    EXPECT_TRUE(
        kCouncilProtocol.ends_with("(quanto o estado atual do debate representa a melhor "
                                   "resposta possível)."));
    for (size_t i = 0; i < kSeatCount; ++i) {
        // Each seat's system text is its own role prompt, one blank line, then the protocol that
        // all seats share.
        EXPECT_EQ(seat_system_text(i),
                  std::string(seats[i].role_prompt) + "\n\n" + std::string(kCouncilProtocol));
    }
}

TEST(DefaultSeatBrains, PreferencesThenRoundRobin) {
    // The catalogue has two opencode entries and no gemini entry, which shows both how a tie
    // within a provider is settled and how a missing preference is passed over.
    const std::vector<BrainEntry> catalogue{
        cloud("opencode", "glm-1"),
        cloud("opencode", "glm-2"),
        cloud("openai", "gpt"),
        BrainEntry{"anthropic:claude", "Anthropic", "claude", "anthropic",
                   transport::AnthropicNative{"k"}},
        cloud("moonshot", "kimi"),
        cloud("zai", "glm")};
    const auto seats = default_council_seat_brains(catalogue);
    // The first catalogue entry of the preferred provider wins, so glm-1 is taken and glm-2 is
    // not.
    EXPECT_EQ(seats[0], "opencode:glm-1");
    EXPECT_EQ(seats[1], "anthropic:claude");
    EXPECT_EQ(seats[2], "moonshot:kimi");  // no gemini entry
    // Seats are chosen independently, so one brain may serve several of them.
    EXPECT_EQ(seats[3], "moonshot:kimi");

    const std::vector<BrainEntry> locals{
        local("local:gguf", "gguf", ProviderKind::local_gguf()),
        local("local:nimbrel", "nimbrel", ProviderKind::compact_student())};
    const auto l = default_council_seat_brains(locals);
    // With no preferred provider among the two entries, the seat index modulo 2 picks 0, 1, 0, 1.
    EXPECT_EQ(l, (std::array<std::string, 4>{"local:gguf", "local:nimbrel", "local:gguf",
                                             "local:nimbrel"}));

    // An empty catalogue gives four empty ids. It needs its own path, because the modulo would
    // otherwise divide by zero.
    EXPECT_EQ(default_council_seat_brains({}), (std::array<std::string, 4>{}));

    // A seat with no preferred provider present takes its index modulo the catalogue.
    const std::vector<BrainEntry> mixed{local("local:gguf", "gguf", ProviderKind::local_gguf()),
                                        cloud("custom:1", "a"), cloud("zai", "glm")};
    const auto m = default_council_seat_brains(mixed);
    // The zai entry is last in the list and still takes all four seats. A preferred provider beats
    // the round robin wherever it stands.
    EXPECT_EQ(m, (std::array<std::string, 4>{"zai:glm", "zai:glm", "zai:glm", "zai:glm"}));
    const std::vector<BrainEntry> customs{local("local:gguf", "gguf", ProviderKind::local_gguf()),
                                          cloud("custom:1", "a"), cloud("custom:2", "b")};
    // With three entries the fourth seat wraps around: 3 modulo 3 is 0, which is the local entry
    // again.
    EXPECT_EQ(default_council_seat_brains(customs),
              (std::array<std::string, 4>{"local:gguf", "custom:1:a", "custom:2:b", "local:gguf"}));
}

TEST(SeatLocality, LocalRoutesAndLoopbackEndpointsOnly) {
    EXPECT_TRUE(seat_brain_is_local(local("local:gguf", "gguf", ProviderKind::local_gguf())));
    // An OpenAI-compatible endpoint is judged by the host in its base URL. The id and the empty
    // key are the same in the following cases, so neither can explain the different results.
    EXPECT_TRUE(seat_brain_is_local(cloud("custom:1", "m", "http://127.0.0.1:8080/v1", "")));
    EXPECT_TRUE(seat_brain_is_local(cloud("custom:1", "m", "http://localhost:8080/v1", "")));
    EXPECT_FALSE(seat_brain_is_local(cloud("custom:1", "m", "https://api.example.com/v1", "")));
    // A base that cannot be read as a URL counts as remote, so a malformed entry does not gain
    // local status.
    EXPECT_FALSE(seat_brain_is_local(cloud("custom:1", "m", "not a url", "")));
    // A private network address is still another machine. Loopback is what counts.
    EXPECT_FALSE(seat_brain_is_local(cloud("custom:1", "m", "http://10.0.0.1/v1", "")));
    EXPECT_FALSE(seat_brain_is_local(
        BrainEntry{"gemini:g", "Gemini", "g", "gemini", transport::GeminiNative{"k"}}));
    EXPECT_FALSE(seat_brain_is_local(
        BrainEntry{"anthropic:c", "Anthropic", "c", "anthropic", transport::AnthropicNative{"k"}}));
}

}  // namespace
}  // namespace tarnvik::ai::council

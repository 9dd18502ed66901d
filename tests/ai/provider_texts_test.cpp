/*
 * Checks the text helpers around a provider call: turning raw errors into sentences for the user,
 * cleaning model output, assembling prompts and transcripts, and resolving settings and default
 * model names. Most are plain input and output pairs. The transcript and bullet readers instead
 * advance a cursor and a budget owned by the caller, so their calls depend on order. The settings
 * tests write to the shared envstore and unset what they wrote before they end.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "ai/provider_models.hpp"
#include "ai/provider_texts.hpp"
#include "envstore/envstore.hpp"

using namespace tarnvik::ai;
using namespace tarnvik;

TEST(HumanizeProviderError, PicksTheFirstMatchingRule) {
    const std::string credential =
        "O provedor recusou a credencial. Revise a chave na aba Brains e use TESTAR.";
    const std::string rate =
        "O provedor limitou as solicitações ou a cota terminou. Aguarde um pouco ou revise o plano "
        "da conta.";
    const std::string timeout =
        "O provedor demorou além do limite. Tente novamente; o prompt permaneceu salvo.";
    const std::string connect =
        "Não foi possível conectar ao provedor. Verifique a internet, o endpoint e o status do "
        "serviço.";
    const std::string unexpected =
        "O provedor respondeu em um formato inesperado. Teste o brain e tente novamente.";
    const std::string empty =
        "O modelo encerrou sem produzir uma resposta. Tente novamente ou selecione outro brain.";
    const std::string fallback =
        "A geração não foi concluída. Tente novamente; se persistir, teste o brain na aba Brains.";
    const std::string unavailable =
        "O provedor está temporariamente indisponível. Tente novamente em alguns instantes.";
    const std::string not_found =
        "O modelo ou endpoint não está disponível. Sincronize os modelos e teste o brain "
        "selecionado.";
    const std::string local_load =
        "O modelo local não pôde ser carregado. Verifique o arquivo, o runtime e a memória "
        "disponível.";
    // Each pair is a raw error and the sentence expected for it. A dot before the number makes it
    // part of a decimal (1.500), while a closing dot is mere punctuation (404.). Letter case is
    // ignored, even in the accented FALHA DE CONEXÃO. The two "O brain selecionado" inputs are the
    // fixed texts the relay emits, and just the one about an ended stream has a sentence of its
    // own.
    const std::pair<const char*, std::string> cases[] = {
        {"nimbrel_capacity",
         "A Nimbrel esta atendendo outra pessoa agora. Tente novamente em alguns instantes."},
        {"HTTP 401 Unauthorized", credential},
        // Status codes are whole numbers: inside a longer number or glued to a word they
        // name nothing, and the next rule (or none) answers.
        {"uses 4010 tokens", fallback},
        {"request of 4013 tokens timed out", timeout},
        {"status: 401, unauthorized", credential},
        {"(403) forbidden", credential},
        {"erro 500: falha", unavailable},
        {"HTTP/1.1 502", unavailable},
        {"load error: /models/qwen-500m/model.gguf", local_load},
        {"price 1.500 exceeded", fallback},
        {"429", rate},
        {"code=404.", not_found},
        {"Invalid API Key provided", credential},
        {"HTTP 429 Too Many Requests", rate},
        {"You exceeded your current QUOTA", rate},
        {"maximum context length is 8192",
         "A conversa excedeu o contexto desse modelo. Remova anexos grandes ou inicie uma nova "
         "sessão."},
        {"CUDA out of memory",
         "O modelo local ficou sem RAM ou VRAM. Reduza o contexto ou escolha um modelo menor."},
        {"connection timeout", timeout},
        {"falha de conexão com o provider", connect},
        {"Transport error: error sending request for url", connect},
        {"FALHA DE CONEXÃO", connect},
        {"HTTP 404 Not Found",
         "O modelo ou endpoint não está disponível. Sincronize os modelos e teste o brain "
         "selecionado."},
        {"HTTP 503 Service Unavailable",
         "O provedor está temporariamente indisponível. Tente novamente em alguns instantes."},
        {"O brain selecionado encerrou o stream sem produzir conteúdo.", empty},
        {"O brain selecionado falhou antes de produzir conteúdo.", fallback},
        {"todos os assentos falharam",
         "Nenhum brain respondeu. Configure e teste ao menos um provedor na aba Brains."},
        {"artifact not found: /x",
         "O modelo local não pôde ser carregado. Verifique o arquivo, o runtime e a memória "
         "disponível."},
        {"Parse error: bad line", unexpected},
        {"expected value at line 1 column 1", unexpected},
        {"something else entirely", fallback},
        {"", fallback},
    };
    for (const auto& [raw, want] : cases) {
        EXPECT_EQ(humanize_provider_error(raw), want) << raw;
        // A known rule answers for itself; the catch-all sentence is no rule's.
        const auto rule = provider_error_rule_text(raw);
        if (want == fallback)
            EXPECT_FALSE(rule) << raw;
        else
            EXPECT_EQ(rule, std::optional<std::string_view>(want)) << raw;
    }
}

TEST(OutputCleaning, StripsThinkBlocks) {
    // Trimming happens after the blocks are removed and touches only the ends. The spaces on both
    // sides of the second block stay, which gives the two spaces between the words.
    EXPECT_EQ(strip_think_blocks("  <think>a</think>one <think>b</think> two \n"), "one  two");
    // An unclosed block swallows the rest of the text, as happens when a model is cut off while
    // thinking.
    EXPECT_EQ(strip_think_blocks("before <think>never closed"), "before");
    EXPECT_EQ(strip_think_blocks("\t plain \n"), "plain");
    // A closing tag without an opening one is ordinary text.
    EXPECT_EQ(strip_think_blocks("a </think> b"), "a </think> b");
    // Blocks do not nest: the first closing tag ends the block, and the inner opening tag goes
    // with its contents.
    EXPECT_EQ(strip_think_blocks("<think>x<think>y</think>z"), "z");
    EXPECT_EQ(strip_think_blocks("<THINK>kept</THINK>"), "<THINK>kept</THINK>");
}

TEST(OutputCleaning, JoinsPromptSections) {
    ChatRequest r;
    r.user = " U ";
    // The user text is passed on untrimmed.
    EXPECT_EQ(join_prompt_sections(r), " U ");
    r.recency = " \n";
    r.memory = "M";
    // A section of nothing but whitespace is left out together with its separator, so no blank
    // lines lead the prompt.
    EXPECT_EQ(join_prompt_sections(r), "M\n\n U ");
    r.recency = "R";
    r.attachment = "A";
    // The order is recency, memory, attachment, user, whatever order the fields were set in.
    EXPECT_EQ(join_prompt_sections(r), "R\n\nM\n\nA\n\n U ");
    EXPECT_EQ(join_prompt_sections(ChatRequest{}), "");
}

TEST(OutputCleaning, TranscriptLinesNewestFirst) {
    std::string long_text;
    for (int i = 0; i < 450; ++i) long_text += "\xC3\xA9";  // 450 scalar values, 900 bytes
    std::vector<TranscriptEntryView> entries = {
        {false, "first"}, {true, long_text}, {false, ""}, {false, "last"}};
    // The cursor starts one past the newest entry and moves towards zero; remaining is the number
    // of lines still allowed.
    size_t cursor = entries.size(), remaining = 3;
    EXPECT_EQ(next_transcript_line(entries, cursor, remaining), "USER: last");
    auto second = next_transcript_line(entries, cursor, remaining);
    ASSERT_TRUE(second.has_value());
    // The text is cut at 400 scalar values, here 800 bytes because é takes two. The empty entry
    // between this one and "last" was skipped on the way.
    EXPECT_EQ(*second, "NIMBREL: " + long_text.substr(0, 800));
    // Three lines out of four entries bring remaining to 0, so the skipped empty entry did not use
    // up the budget.
    EXPECT_EQ(next_transcript_line(entries, cursor, remaining), "USER: first");
    EXPECT_EQ(remaining, 0u);
    EXPECT_FALSE(next_transcript_line(entries, cursor, remaining).has_value());
    // A cursor at zero ends the walk even with budget left.
    size_t c2 = 0, r2 = 5;
    EXPECT_FALSE(next_transcript_line(entries, c2, r2).has_value());
}

TEST(OutputCleaning, BulletClaims) {
    std::string_view text = "Intro\n  - indented\n- - first\r\n* second\n-\n- \nnot\n* * - third";
    size_t pos = 0, remaining = 10;
    // "Intro" has no marker and "  - indented" does not start with one, so the first claim comes
    // from the third line. Both dashes and the carriage return are gone from it.
    auto a = strip_list_bullet(text, pos, remaining);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->claim_text, "first");
    EXPECT_EQ(a->status, "unverified");
    EXPECT_DOUBLE_EQ(a->confidence, 0.25);
    EXPECT_EQ(strip_list_bullet(text, pos, remaining)->claim_text, "second");
    // The marker is the dash with its space. The lone "-" is therefore passed over, while "- "
    // counts as a bullet with an empty claim, so callers must expect empty text.
    EXPECT_EQ(strip_list_bullet(text, pos, remaining)->claim_text, "");
    // "- " repetitions go first, then "* " repetitions; nothing else is trimmed.
    EXPECT_EQ(strip_list_bullet(text, pos, remaining)->claim_text, "- third");
    EXPECT_FALSE(strip_list_bullet(text, pos, remaining).has_value());
    size_t p2 = 0, none = 0;
    // With no budget left a valid bullet is not read.
    EXPECT_FALSE(strip_list_bullet("- a", p2, none).has_value());
}

TEST(OutputCleaning, ProjectorOrderAndValueHelpers) {
    // The key is a rank and the lower-cased file name: 0 for f16, 1 for bf16, 2 for the q8 file.
    // Since "bf16" contains "f16", a plain substring test for f16 would rank both the same.
    EXPECT_EQ(projector_sort_key("/m/mmproj-F16.gguf"),
              std::make_pair(0, std::string("mmproj-f16.gguf")));
    EXPECT_EQ(projector_sort_key("/m/mmproj-bf16.gguf").first, 1);
    EXPECT_EQ(projector_sort_key("/m/mmproj-q8.gguf").first, 2);
    // The rank decides before the name, so z-f16 comes ahead of a-bf16.
    EXPECT_LT(projector_sort_key("z-f16.gguf"), projector_sort_key("a-bf16.gguf"));

    EXPECT_EQ(parse_env_usize(std::string("42")), 42u);
    EXPECT_EQ(parse_env_usize(std::string("+7")), 7u);
    // The largest 64-bit value is accepted, and the list below holds the next one up, which must
    // be refused instead of wrapping to 0.
    EXPECT_EQ(parse_env_usize(std::string("18446744073709551615")), UINT64_MAX);
    for (const char* bad : {"", "+", "-", "-1", " 1", "1 ", "1e3", "++1", "18446744073709551616"}) {
        EXPECT_FALSE(parse_env_usize(std::string(bad)).has_value()) << bad;
    }
    EXPECT_FALSE(parse_env_usize(std::nullopt).has_value());

    envstore::set("NIMBREL_TOKENIZER_DIR", "/opt/tok");
    EXPECT_EQ(resolve_student_tokenizer_dir(), "/opt/tok");
    // Unset: the models folder of the data folder, wherever the process was started.
    envstore::unset("NIMBREL_TOKENIZER_DIR");
    envstore::set("XDG_DATA_HOME", "/data/x");
    // The working directory belongs to the whole process, so it is saved here and put back after
    // the loop. Two different directories giving one path show that the result does not depend on
    // it.
    const auto old_cwd = std::filesystem::current_path();
    for (const char* cwd : {"/", "/tmp"}) {
        std::filesystem::current_path(cwd);
        EXPECT_EQ(resolve_student_tokenizer_dir(),
                  "/data/x/tarnvik-ruvuze/models/Qwen2.5-0.5B-Instruct")
            << cwd;
    }
    std::filesystem::current_path(old_cwd);
    envstore::unset("XDG_DATA_HOME");

    EXPECT_EQ(json_error_text("expected value", std::make_pair(size_t{2}, size_t{5})),
              "expected value at line 2 column 5");
    // Without a position the message is passed on with no suffix.
    EXPECT_EQ(json_error_text("EOF", std::nullopt), "EOF");
}

TEST(ProviderModels, OverrideOrDefault) {
    // A value of spaces counts as unset and gives the default, but a value with any other text is
    // returned as it stands, outer spaces included.
    envstore::set("OPENAI_MODEL", "   ");
    EXPECT_EQ(provider_model("openai"), "gpt-5.6-luna");
    envstore::set("OPENAI_MODEL", " gpt-x ");
    EXPECT_EQ(provider_model("openai"), " gpt-x ");
    envstore::unset("OPENAI_MODEL");
    EXPECT_EQ(provider_model("openai"), "gpt-5.6-luna");
    EXPECT_EQ(provider_model("opencode"), "glm-5.2");
    EXPECT_EQ(provider_model("zai"), "glm-5.2");
    EXPECT_EQ(provider_model("moonshot"), "kimi-k2.7-code");
    EXPECT_EQ(provider_model("anthropic"), "claude-haiku-4-5");
    EXPECT_EQ(provider_model("gemini"), "gemini-3.5-flash");
    // An id without a default gives an empty string, so the caller has to supply the model itself.
    EXPECT_EQ(provider_model("custom"), "");
}

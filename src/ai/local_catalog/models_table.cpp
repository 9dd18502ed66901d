// The rows of the local GGUF model catalog, in their fixed order.
#include "ai/local_catalog/catalog.hpp"

namespace tarnvik::ai::local_catalog {
namespace {

// Tag lists for the table below, paired by number: kTagsN belongs to the row at zero-based
// position N in kRows, from kTags0 for the first row to kTags42 for the last. The pairing is only
// a convention, since each row names its array, so a row inserted in the middle still compiles but
// puts the later numbers out of step. Namespace scope gives the arrays static storage, so a view
// of them stays valid for the whole run. Lengths are deduced, so adding a tag needs no count.
constexpr ModelTag kTags0[] = {ModelTag::Exotic, ModelTag::Light, ModelTag::Chat};
// Exotic marks exactly the rows whose quantisation is Ternary, IQ1 or IQ2: positions 0, 1, 2, 14,
// 17, 32, 34, 35 and 36. This row is the IQ2 form of the model at position 6 and has that row's
// tags with Exotic put in front.
constexpr ModelTag kTags1[] = {ModelTag::Exotic, ModelTag::Chat, ModelTag::Light,
                               ModelTag::Multilingual, ModelTag::Vision};
// No Light tag despite a file of only 2.39 GB. Light goes with two limits at once, at most 4
// billion parameters and a file of at most 3.82 GB, and this model has 8 billion. Code is absent
// too, although the other forms of the model at positions 16 to 18 have it.
constexpr ModelTag kTags2[] = {ModelTag::Exotic, ModelTag::Reasoning};
// kTags3, kTags4 and kTags12 hold the same tags but stay separate, so one row can be retagged
// without changing another.
constexpr ModelTag kTags3[] = {ModelTag::Chat, ModelTag::Light, ModelTag::Multilingual};
constexpr ModelTag kTags4[] = {ModelTag::Chat, ModelTag::Light, ModelTag::Multilingual};
// This list and kTags11 are the only ones that join Light with Reasoning, so a filter for both
// finds just two rows, of 3.0 and 3.8 billion parameters.
constexpr ModelTag kTags5[] = {ModelTag::Chat, ModelTag::Light, ModelTag::Multilingual,
                               ModelTag::Reasoning};
// The Q4_K_M form of a model listed in three quantisations. With size × 1.15 + 0.8, the IQ2 row at
// position 1 needs 2.43 × 1.15 + 0.8 = 3.59 GB, this one 4.73 GB and the Q5_K_M row at position 7
// needs 5.19 GB.
constexpr ModelTag kTags6[] = {ModelTag::Chat, ModelTag::Light, ModelTag::Multilingual,
                               ModelTag::Vision};
// Equal to kTags6, because going from Q4_K_M to Q5_K_M changes the file size and not what the
// model can do. Keep the two alike, or a tag filter would offer one form and hide the other.
constexpr ModelTag kTags7[] = {ModelTag::Chat, ModelTag::Light, ModelTag::Multilingual,
                               ModelTag::Vision};
constexpr ModelTag kTags8[] = {ModelTag::Chat, ModelTag::Multilingual, ModelTag::Light,
                               ModelTag::Vision};
constexpr ModelTag kTags9[] = {ModelTag::Chat, ModelTag::Multilingual, ModelTag::Reasoning,
                               ModelTag::Code, ModelTag::Vision};
constexpr ModelTag kTags10[] = {ModelTag::Chat, ModelTag::Multilingual, ModelTag::Reasoning};
constexpr ModelTag kTags11[] = {ModelTag::Reasoning, ModelTag::Light};
constexpr ModelTag kTags12[] = {ModelTag::Chat, ModelTag::Light, ModelTag::Multilingual};
// Positions 13, 14 and 15 are one model in Q4_K_M, IQ2 and Q5_K_M, needing 6.58, 4.38 and 7.53 GB.
// All have 8.0 billion parameters, so a size score of params × −10 is −80 for each and cannot
// separate them; quantisation and file size have to.
constexpr ModelTag kTags13[] = {ModelTag::Chat, ModelTag::Multilingual, ModelTag::Reasoning};
// The tags of kTags13 with Exotic in front. The 3.11 GB file is within the Light limit, but 8
// billion parameters are not, so Light stays off.
constexpr ModelTag kTags14[] = {ModelTag::Exotic, ModelTag::Chat, ModelTag::Multilingual,
                                ModelTag::Reasoning};
constexpr ModelTag kTags15[] = {ModelTag::Chat, ModelTag::Multilingual, ModelTag::Reasoning};
constexpr ModelTag kTags16[] = {ModelTag::Reasoning, ModelTag::Code};
// Keeps Code beside Reasoning, unlike the IQ1 form at position 2, so a Code filter reaches this
// model down to IQ2 and no lower.
constexpr ModelTag kTags17[] = {ModelTag::Exotic, ModelTag::Reasoning, ModelTag::Code};
constexpr ModelTag kTags18[] = {ModelTag::Reasoning, ModelTag::Code};
// kTags19 to kTags22 hold one tag each, so a filter on some other tag leaves their rows out.
constexpr ModelTag kTags19[] = {ModelTag::Code};
constexpr ModelTag kTags20[] = {ModelTag::Code};
constexpr ModelTag kTags21[] = {ModelTag::Reasoning};
constexpr ModelTag kTags22[] = {ModelTag::Chat};
// The only MXFP4 row. It is not Exotic, since its quantisation is none of the three that carry
// that tag, but it still has a note on the runtime it requires. Its need is 12.1 × 1.15 + 0.8 =
// 14.72 GB.
constexpr ModelTag kTags23[] = {ModelTag::Reasoning, ModelTag::Code, ModelTag::Chat};
// Positions 24, 26 and 40 all give 14.0 billion parameters, 9.0 GB and Q4_K_M, so they tie on need
// (11.15 GB) and on size score (−140). Among these three, only the tags can decide which suits a
// goal.
constexpr ModelTag kTags24[] = {ModelTag::Chat, ModelTag::Reasoning, ModelTag::Multilingual};
constexpr ModelTag kTags25[] = {ModelTag::Chat, ModelTag::Multilingual};
constexpr ModelTag kTags26[] = {ModelTag::Reasoning, ModelTag::Code};
constexpr ModelTag kTags27[] = {ModelTag::Code, ModelTag::Reasoning};
constexpr ModelTag kTags28[] = {ModelTag::Chat, ModelTag::Code};
constexpr ModelTag kTags29[] = {ModelTag::Chat, ModelTag::Reasoning};
// The need is 20.0 × 1.15 + 0.8 = 23.8 GB, so a full 24 GB leaves only 0.2 GB to spare. Position
// 33 has the same figures.
constexpr ModelTag kTags30[] = {ModelTag::Chat, ModelTag::Reasoning};
// The Q4_K_M form of a model whose IQ2 form follows at position 32. They need 20.35 and 13.45 GB.
// Besides gaining Exotic, the smaller form drops Multilingual and Code, so the pair does not
// answer the same filters.
constexpr ModelTag kTags31[] = {ModelTag::Chat, ModelTag::Reasoning, ModelTag::Multilingual,
                                ModelTag::Code};
constexpr ModelTag kTags32[] = {ModelTag::Exotic, ModelTag::Reasoning, ModelTag::Chat};
constexpr ModelTag kTags33[] = {ModelTag::Reasoning, ModelTag::Code};
// Positions 34 to 36 name the first shard of a split model inside a subfolder.
// parse_gguf_shard_name reads this row's file as folder UD-IQ1_S, index 1, total 3 and width 5,
// and shard_names then builds 00001 to 00003. The digits in the file name must therefore stay as
// published.
constexpr ModelTag kTags34[] = {ModelTag::Exotic, ModelTag::Reasoning, ModelTag::Code,
                                ModelTag::Chat};
// Here and in kTags36 Exotic comes last; in the other lists that have it, it comes first. The need
// is 216.71536 × 1.15 + 0.8, about 250 GB.
constexpr ModelTag kTags35[] = {ModelTag::Reasoning, ModelTag::Code, ModelTag::Chat,
                                ModelTag::Multilingual, ModelTag::Exotic};
// The largest row by both parameters and file size, with a need of about 351.4 GB, so it sets the
// upper end for code that formats or compares these numbers.
constexpr ModelTag kTags36[] = {ModelTag::Code, ModelTag::Reasoning, ModelTag::Chat,
                                ModelTag::Multilingual, ModelTag::Exotic};
constexpr ModelTag kTags37[] = {ModelTag::Chat, ModelTag::Reasoning, ModelTag::Code};
// Uncensored marks the closing rows, positions 38 to 42, and no others. Each of them also has a
// note saying that refusal filters are absent, so a new row of this kind needs both the tag and
// the note.
constexpr ModelTag kTags38[] = {ModelTag::Uncensored, ModelTag::Chat, ModelTag::Light};
constexpr ModelTag kTags39[] = {ModelTag::Uncensored, ModelTag::Chat, ModelTag::Multilingual};
constexpr ModelTag kTags40[] = {ModelTag::Uncensored, ModelTag::Code, ModelTag::Reasoning};
constexpr ModelTag kTags41[] = {ModelTag::Uncensored, ModelTag::Chat, ModelTag::Reasoning,
                                ModelTag::Code};
// Vision stands ahead of Uncensored here, while the four lists before it start with Uncensored.
constexpr ModelTag kTags42[] = {ModelTag::Vision, ModelTag::Uncensored, ModelTag::Chat};

// Values are positional: id, name, licence, repository, file, pitch, tags, note, parameters in
// billions, file size in GB, quantisation. Neighbouring strings, or the two floats, can be swapped
// without a compile error, and swapped floats would distort the need: 8.0 and 5.03 give 6.58 GB in
// the right order but 10.0 GB reversed. An empty note means there is nothing to warn about.
// Different quantisations of one model share name and repository, so only id and file tell them
// apart.
constexpr LocalModelEntry kRows[] = {
    {"bitnet-b1.58-2b", "BitNet b1.58", "MIT", "microsoft/bitnet-b1.58-2B-4T-gguf",
     "ggml-model-i2_s.gguf",
     "Ternário 1.58-bit da Microsoft — pesos são apenas −1, 0, +1. Ultra-leve e diferente.", kTags0,
     "arquitetura bitnet dedicada — só roda em llama.cpp recente", 2.0f, 1.2f, QuantKind::Ternary},
    {"qwen3.5-4b-iq2", "Qwen3.5", "Apache-2.0", "unsloth/Qwen3.5-4B-GGUF",
     "Qwen3.5-4B-UD-IQ2_M.gguf",
     "Qwen3.5 em ~2 bits — coube em 2 GB o que antes precisava de 5. Qualidade reduzida.", kTags1,
     "quantização experimental (imatrix) — pode alucinar mais", 4.0f, 2.43f, QuantKind::IQ2},
    {"deepseek-r1-0528-qwen3-8b-iq1", "DeepSeek-R1 0528", "MIT",
     "unsloth/DeepSeek-R1-0528-Qwen3-8B-GGUF", "DeepSeek-R1-0528-Qwen3-8B-UD-IQ1_M.gguf",
     "Raciocínio chain-of-thought em ~1.5 bits — modelo de 8B comprimido em 2.3 GB.", kTags2,
     "quantização extrema (imatrix) — qualidade de raciocínio degradada", 8.0f, 2.39f,
     QuantKind::IQ1},
    {"qwen3-1.7b", "Qwen3", "Apache-2.0", "unsloth/Qwen3-1.7B-GGUF", "Qwen3-1.7B-Q4_K_M.gguf",
     "Minúsculo e esperto — roda até em laptop fraco.", kTags3, "", 1.7f, 1.1f, QuantKind::Q4_K_M},
    {"lfm2-2.6b", "Liquid LFM2", "Liquid", "LiquidAI/LFM2-2.6B-GGUF", "LFM2-2.6B-Q4_K_M.gguf",
     "Hybrid SSM+attention da Liquid AI — janela enorme num pacote minúsculo.", kTags4, "", 2.6f,
     1.6f, QuantKind::Q4_K_M},
    {"smollm3-3b", "SmolLM3", "Apache-2.0", "ggml-org/SmolLM3-3B-GGUF", "SmolLM3-Q4_K_M.gguf",
     "HuggingFace — multilíngue (9 idiomas), raciocínio e contexto de 64K.", kTags5, "", 3.0f, 1.9f,
     QuantKind::Q4_K_M},
    {"qwen3.5-4b", "Qwen3.5", "Apache-2.0", "unsloth/Qwen3.5-4B-GGUF", "Qwen3.5-4B-Q4_K_M.gguf",
     "Geração atual — multimodal, multilíngue, contexto de 256K. Melhor custo-benefício.", kTags6,
     "", 4.0f, 3.42f, QuantKind::Q4_K_M},
    {"qwen3.5-4b-q5", "Qwen3.5", "Apache-2.0", "unsloth/Qwen3.5-4B-GGUF", "Qwen3.5-4B-Q5_K_M.gguf",
     "Qwen3.5 com mais fidelidade para quem aceita usar um pouco mais de memória.", kTags7, "",
     4.0f, 3.82f, QuantKind::Q5_K_M},
    {"gemma3-4b", "Gemma 3", "Gemma", "unsloth/gemma-3-4b-it-GGUF", "gemma-3-4b-it-Q4_K_M.gguf",
     "Chat e visão multilíngue em um modelo leve para laptop.", kTags8, "", 4.0f, 3.35f,
     QuantKind::Q4_K_M},
    {"gemma4-e4b", "Gemma 4 E4B", "Gemma 4", "unsloth/gemma-4-E4B-it-GGUF",
     "gemma-4-E4B-it-Q4_K_M.gguf",
     "Geração atual do Google — multimodal, 131K contexto, tool calling nativo.", kTags9, "", 4.0f,
     5.98f, QuantKind::Q4_K_M},
    {"gemma4-12b", "Gemma 4 12B", "Gemma 4", "unsloth/gemma-4-12b-it-GGUF",
     "gemma-4-12b-it-Q4_K_M.gguf",
     "Gemma 4 completo — multimodal, 131K contexto, mais capaz que o E4B.", kTags10, "", 12.0f,
     7.3f, QuantKind::Q4_K_M},
    {"phi4-mini", "Phi-4-mini", "MIT", "unsloth/Phi-4-mini-instruct-GGUF",
     "Phi-4-mini-instruct-Q4_K_M.gguf", "Raciocínio decente que roda em qualquer laptop.", kTags11,
     "", 3.8f, 2.5f, QuantKind::Q4_K_M},
    {"qwen3-4b", "Qwen3", "Apache-2.0", "unsloth/Qwen3-4B-GGUF", "Qwen3-4B-Q4_K_M.gguf",
     "Chat sólido, 100+ idiomas — geração anterior estável.", kTags12, "", 4.0f, 2.5f,
     QuantKind::Q4_K_M},
    {"qwen3-8b", "Qwen3", "Apache-2.0", "unsloth/Qwen3-8B-GGUF", "Qwen3-8B-Q4_K_M.gguf",
     "O equilíbrio geral — cabe em qualquer GPU de 8GB+.", kTags13, "", 8.0f, 5.03f,
     QuantKind::Q4_K_M},
    {"qwen3-8b-iq2", "Qwen3", "Apache-2.0", "unsloth/Qwen3-8B-GGUF", "Qwen3-8B-UD-IQ2_M.gguf",
     "Qwen3 8B comprimido para máquinas em que a variante equilibrada exigiria offload.", kTags14,
     "quantização experimental (imatrix) — qualidade reduzida", 8.0f, 3.11f, QuantKind::IQ2},
    {"qwen3-8b-q5", "Qwen3", "Apache-2.0", "unsloth/Qwen3-8B-GGUF", "Qwen3-8B-Q5_K_M.gguf",
     "Qwen3 8B com mais fidelidade para hardware com memória de sobra.", kTags15, "", 8.0f, 5.85f,
     QuantKind::Q5_K_M},
    {"deepseek-r1-0528-qwen3-8b", "DeepSeek-R1 0528", "MIT",
     "unsloth/DeepSeek-R1-0528-Qwen3-8B-GGUF", "DeepSeek-R1-0528-Qwen3-8B-Q4_K_M.gguf",
     "Raciocínio chain-of-thought atual (0528) — pensa passo a passo, qualidade de nuvem.", kTags16,
     "", 8.0f, 5.03f, QuantKind::Q4_K_M},
    {"deepseek-r1-0528-qwen3-8b-iq2", "DeepSeek-R1 0528", "MIT",
     "unsloth/DeepSeek-R1-0528-Qwen3-8B-GGUF", "DeepSeek-R1-0528-Qwen3-8B-UD-IQ2_M.gguf",
     "DeepSeek-R1 8B mais leve para preservar velocidade em pouca memória.", kTags17,
     "quantização experimental (imatrix) — raciocínio menos fiel", 8.0f, 3.11f, QuantKind::IQ2},
    {"deepseek-r1-0528-qwen3-8b-q5", "DeepSeek-R1 0528", "MIT",
     "unsloth/DeepSeek-R1-0528-Qwen3-8B-GGUF", "DeepSeek-R1-0528-Qwen3-8B-Q5_K_M.gguf",
     "DeepSeek-R1 8B com maior fidelidade para raciocínio e código.", kTags18, "", 8.0f, 5.85f,
     QuantKind::Q5_K_M},
    {"qwen2.5-coder-7b", "Qwen2.5-Coder", "Apache-2.0", "unsloth/Qwen2.5-Coder-7B-Instruct-GGUF",
     "Qwen2.5-Coder-7B-Instruct-Q4_K_M.gguf",
     "Código no seu disco — leve e afiado para o dia a dia.", kTags19, "", 7.0f, 4.7f,
     QuantKind::Q4_K_M},
    {"qwen2.5-coder-7b-q5", "Qwen2.5-Coder", "Apache-2.0", "unsloth/Qwen2.5-Coder-7B-Instruct-GGUF",
     "Qwen2.5-Coder-7B-Instruct-Q5_K_M.gguf",
     "Qwen2.5-Coder 7B com mais fidelidade para código longo e refactors.", kTags20, "", 7.0f,
     5.45f, QuantKind::Q5_K_M},
    {"deepseek-r1-qwen-7b", "DeepSeek-R1 Distill", "MIT",
     "unsloth/DeepSeek-R1-Distill-Qwen-7B-GGUF", "DeepSeek-R1-Distill-Qwen-7B-Q4_K_M.gguf",
     "Pensa passo a passo (cadeia de raciocínio) — leve.", kTags21, "", 7.0f, 4.7f,
     QuantKind::Q4_K_M},
    {"llama3.1-8b", "Llama 3.1", "Llama-3.1", "quellmoor/Meta-Llama-3.1-8B-Instruct-GGUF",
     "Meta-Llama-3.1-8B-Instruct-Q4_K_M.gguf",
     "O cavalo de batalha conhecido — ecossistema gigante.", kTags22, "", 8.0f, 4.9f,
     QuantKind::Q4_K_M},
    {"gpt-oss-20b", "GPT-OSS 20B", "Apache-2.0", "ggml-org/gpt-oss-20b-GGUF",
     "gpt-oss-20b-MXFP4.gguf",
     "Modelo aberto da OpenAI — MoE com raciocínio, 128K contexto. Formato MXFP4 nativo.", kTags23,
     "MoE 3B ativos de 20B — formato MXFP4, exige runtime recente", 20.0f, 12.1f, QuantKind::MXFP4},
    {"qwen3-14b", "Qwen3", "Apache-2.0", "unsloth/Qwen3-14B-GGUF", "Qwen3-14B-Q4_K_M.gguf",
     "Chat forte para GPUs de 12GB+ — qualidade perto de nuvem.", kTags24, "", 14.0f, 9.0f,
     QuantKind::Q4_K_M},
    {"gemma3-12b", "Gemma 3", "Gemma", "unsloth/gemma-3-12b-it-GGUF", "gemma-3-12b-it-Q4_K_M.gguf",
     "Chat textual multilíngue robusto com contexto longo.", kTags25, "", 12.0f, 7.3f,
     QuantKind::Q4_K_M},
    {"phi4-14b", "Phi-4", "MIT", "unsloth/phi-4-GGUF", "phi-4-Q4_K_M.gguf",
     "Especialista em raciocínio e matemática num tamanho enxuto.", kTags26, "", 14.0f, 9.0f,
     QuantKind::Q4_K_M},
    {"qwen3-coder-30b", "Qwen3-Coder 30B-A3B", "Apache-2.0",
     "unsloth/Qwen3-Coder-30B-A3B-Instruct-GGUF", "Qwen3-Coder-30B-A3B-Instruct-Q4_K_M.gguf",
     "Programação séria offline (MoE, 3B ativos) — rivaliza modelos pagos.", kTags27, "", 30.0f,
     18.0f, QuantKind::Q4_K_M},
    {"mistral-small-24b", "Mistral Small", "Apache-2.0",
     "unsloth/Mistral-Small-24B-Instruct-2501-GGUF", "Mistral-Small-24B-Instruct-2501-Q4_K_M.gguf",
     "Ótimo generalista europeu — chat e código, 16GB VRAM.", kTags28, "", 24.0f, 14.0f,
     QuantKind::Q4_K_M},
    {"gemma3-27b", "Gemma 3", "Gemma", "unsloth/gemma-3-27b-it-GGUF", "gemma-3-27b-it-Q4_K_M.gguf",
     "Chat textual e raciocínio para hardware de alta memória.", kTags29, "", 27.0f, 16.0f,
     QuantKind::Q4_K_M},
    {"qwen3-32b", "Qwen3", "Apache-2.0", "unsloth/Qwen3-32B-GGUF", "Qwen3-32B-Q4_K_M.gguf",
     "Topo consumidor — precisa de 24GB VRAM ou offload.", kTags30, "", 32.0f, 20.0f,
     QuantKind::Q4_K_M},
    {"qwen3.6-27b", "Qwen3.6", "Apache-2.0", "unsloth/Qwen3.6-27B-MTP-GGUF",
     "Qwen3.6-27B-Q4_K_M.gguf",
     "Geração atual — multimodal, MTP, raciocínio forte. O melhor que cabe em 24GB.", kTags31, "",
     27.0f, 17.0f, QuantKind::Q4_K_M},
    {"qwen3.6-27b-iq2", "Qwen3.6", "Apache-2.0", "unsloth/Qwen3.6-27B-MTP-GGUF",
     "Qwen3.6-27B-UD-IQ2_M.gguf",
     "Qwen3.6 em ~2 bits — 27B comprimido em 11 GB. Cabe numa 3060 de 12GB.", kTags32,
     "quantização experimental (imatrix) — qualidade reduzida", 27.0f, 11.0f, QuantKind::IQ2},
    {"deepseek-r1-qwen-32b", "DeepSeek-R1 Distill", "MIT",
     "unsloth/DeepSeek-R1-Distill-Qwen-32B-GGUF", "DeepSeek-R1-Distill-Qwen-32B-Q4_K_M.gguf",
     "Raciocínio forte offline — 24GB VRAM ou offload.", kTags33, "", 32.0f, 20.0f,
     QuantKind::Q4_K_M},
    {"deepseek-v4-flash-iq1", "DeepSeek V4 Flash", "MIT", "unsloth/DeepSeek-V4-Flash-GGUF",
     "UD-IQ1_S/DeepSeek-V4-Flash-UD-IQ1_S-00001-of-00003.gguf",
     "DeepSeek V4 Flash completo em IQ1_S: MoE, raciocínio e contexto de até 1M.", kTags34,
     "3 shards; arquitetura DeepSeek V4 experimental; exige o llama.cpp deste build", 284.3f,
     82.53924f, QuantKind::IQ1},
    {"glm-5.2-iq1", "GLM-5.2", "MIT", "unsloth/GLM-5.2-GGUF",
     "UD-IQ1_S/GLM-5.2-UD-IQ1_S-00001-of-00006.gguf",
     "GLM-5.2 completo em IQ1_S: MoE de 40B ativos, raciocínio, código e contexto de até 1M.",
     kTags35,
     "6 shards; arquitetura glm-dsa experimental; exige este llama.cpp e centenas de GB de memória",
     753.9f, 216.71536f, QuantKind::IQ1},
    {"kimi-k2.7-code-iq1", "Kimi K2.7 Code", "Modified MIT", "unsloth/Kimi-K2.7-Code-GGUF",
     "UD-IQ1_M/Kimi-K2.7-Code-UD-IQ1_M-00001-of-00008.gguf",
     "Kimi K2.7 Code completo em IQ1_M: MoE de 32B ativos para código e contexto de 256K.", kTags36,
     "8 shards + mmproj-F16; visão experimental; exige este llama.cpp e centenas de GB de memória",
     1026.4f, 304.86176f, QuantKind::IQ1},
    {"llama3.3-70b", "Llama 3.3", "Llama-3.3", "unsloth/Llama-3.3-70B-Instruct-GGUF",
     "Llama-3.3-70B-Instruct-Q4_K_M.gguf",
     "Qualidade de fronteira offline — exige GPU forte ou muito RAM.", kTags37, "", 70.0f, 40.0f,
     QuantKind::Q4_K_M},
    {"gemma2-2b-abliterated", "Gemma 2 sem censura", "Gemma",
     "quellmoor/gemma-2-2b-it-abliterated-GGUF", "gemma-2-2b-it-abliterated-Q4_K_M.gguf",
     "O menor sem censura — cabe em qualquer máquina, responde sem recusar.", kTags38,
     "sem filtros de recusa — a responsabilidade do uso é sua", 2.0f, 1.7f, QuantKind::Q4_K_M},
    {"llama31-8b-abliterated", "Llama 3.1 sem censura", "Llama-3.1",
     "ferrowick/Meta-Llama-3.1-8B-Instruct-abliterated-GGUF",
     "meta-llama-3.1-8b-instruct-abliterated.Q4_K_M.gguf",
     "O clássico 8B sem recusas — equilíbrio de qualidade e tamanho.", kTags39,
     "sem filtros de recusa — a responsabilidade do uso é sua", 8.0f, 4.9f, QuantKind::Q4_K_M},
    {"qwen25-coder-14b-abliterated", "Qwen2.5-Coder sem censura", "Apache-2.0",
     "quellmoor/Qwen2.5-Coder-14B-Instruct-abliterated-GGUF",
     "Qwen2.5-Coder-14B-Instruct-abliterated-Q4_K_M.gguf",
     "Programação sem recusas — security research e código de baixo nível.", kTags40,
     "sem filtros de recusa — a responsabilidade do uso é sua", 14.0f, 9.0f, QuantKind::Q4_K_M},
    {"qwen36-27b-abliterated", "Qwen3.6 sem censura", "Apache-2.0",
     "zenqarra-ai/Zenqarra-Qwen3.6-27B-abliterated-MTP-GGUF",
     "Zenqarra-Qwen3.6-27B-abliterated-ggml-model-Q4_K.gguf",
     "Geração atual sem recusas — o mais capaz da categoria.", kTags41,
     "sem filtros de recusa — a responsabilidade do uso é sua", 27.0f, 16.8f, QuantKind::Q4_K_M},
    {"qwen3vl-8b-abliterated", "Qwen3-VL sem censura", "Apache-2.0",
     "tollibard/Qwen3-VL-8B-Instruct-abliterated-GGUF",
     "Qwen3-VL-8B-Instruct-abliterated.Q4_K_M.gguf",
     "Enxerga imagens e não recusa — leitura de prints, diagramas e fotos.", kTags42,
     "visão exige mmproj no runtime; sem filtros de recusa", 8.0f, 5.0f, QuantKind::Q4_K_M},
};

}  // namespace

// Returns a view of the table without copying it. The rows have static storage, so pointers taken
// from the span can be kept for the whole run, and iteration follows the order written above.
std::span<const LocalModelEntry> local_models() {
    return kRows;
}

}  // namespace tarnvik::ai::local_catalog

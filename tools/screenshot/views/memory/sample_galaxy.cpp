/*
 * Builds a repeatable memory graph: a fixed-seed generator picks each memory's kind and
 * confidence, then the edge endpoints and weights, and the ui::memory mappers turn these records
 * into views. Nodes are mapped first, because the edge mapper is given an index from node id to
 * position in g.nodes. All draws advance one shared seed, so adding or reordering a draw changes
 * every value after it.
 */
#include "sample_galaxy.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "ui/screens/memory/galaxy.hpp"

namespace tarnvik::tools::screenshot {

SampleGalaxy sample_galaxy(size_t count, size_t edge_count) {
    namespace zp = ui::memory;
    using db::zuvezas::MemoryKind;
    static const char* kTopics[] = {
        "O deploy do Kestrel roda às sextas depois da revisão",
        "Prefiro respostas curtas e tabelas com no máximo cinco linhas",
        "Decidimos usar SQLite com vetores locais para a memória",
        "Tarefa: revisar o índice de documentos antes da versão 2",
        "A conversa sobre o orçamento do conselho terminou sem acordo",
        "O modelo local roda melhor com contexto de 8k tokens",
    };
    const MemoryKind kinds[] = {MemoryKind::Episode, MemoryKind::Fact, MemoryKind::Preference,
                                MemoryKind::Decision, MemoryKind::Task};
    // Xorshift state, which must not be zero: shifts and xors of zero would return zero forever.
    uint64_t seed = 0x9e3779b97f4a7c15ULL;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    std::vector<db::zuvezas::ZuvezaMemory> memories(count);
    for (size_t i = 0; i < count; ++i) {
        auto& m = memories[i];
        m.id = "memory-" + std::to_string(i);
        m.session_id = "session-" + std::to_string(i % 9);
        m.content = std::string(kTopics[i % 6]) + " (" + std::to_string(i) + ").";
        m.memory_kind = kinds[next() % 5];
        m.confidence = static_cast<double>(next() % 1000) / 1000.0;
    }
    std::vector<zp::StoredEdge> stored;
    std::unordered_map<std::string, int64_t> degrees;
    // Starts at 1, so a graph without edges still hands the node mapper a nonzero maximum.
    int64_t max_degree = 1;
    // The count > 1 test also prevents a modulo by zero when there are no memories.
    for (size_t e = 0; e < edge_count && count > 1; ++e) {
        const size_t a = next() % count, b = next() % count;
        // A self-pair is dropped without a retry, so stored can end up shorter than edge_count;
        // repeated pairs are kept.
        if (a == b) continue;
        // Weights run from 0.8 to 0.999: a draw ending in 150 after the modulo gives 0.95.
        stored.push_back(
            {memories[a].id, memories[b].id, 0.8 + static_cast<double>(next() % 200) / 1000.0});
        max_degree = std::max(max_degree, ++degrees[memories[a].id]);
        max_degree = std::max(max_degree, ++degrees[memories[b].id]);
    }
    std::sort(stored.begin(), stored.end(),
              [](const auto& x, const auto& y) { return x.weight > y.weight; });
    SampleGalaxy g;
    g.nodes = zp::map_node_views(memories, degrees, static_cast<float>(max_degree));
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < g.nodes.size(); ++i) index.emplace(g.nodes[i].id, i);
    g.edges = zp::map_edge_views(stored, index);
    return g;
}

}  // namespace tarnvik::tools::screenshot

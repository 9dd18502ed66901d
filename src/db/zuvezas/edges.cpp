#include "db/zuvezas/edges.hpp"

#include <string>
#include <vector>

#include "db/zuvezas/rows.hpp"
#include "db/zuvezas/vectors.hpp"
#include "db/zuvezas/write_scope.hpp"
#include "math/exotic/stats.hpp"

namespace tarnvik::db::zuvezas {
namespace {

constexpr const char* kDeleteChunkEdges =
    "DELETE FROM zuveza_edges\n"
    "         WHERE source_id IN (SELECT id FROM zuveza_nodes WHERE kind = 'memory_chunk')";
constexpr const char* kLiveChunkVectors =
    "SELECT n.id, e.vector, e.family\n"
    "         FROM zuveza_nodes AS n\n"
    "         JOIN zuveza_embeddings AS e ON e.node_id = n.id\n"
    "         WHERE n.kind = 'memory_chunk' AND n.valid_to = 0";
constexpr const char* kUpsertEdge =
    "INSERT INTO zuveza_edges (source_id, target_id, weight)\n"
    "                     VALUES (?1, ?2, ?3)\n"
    "                     ON CONFLICT(source_id, target_id) DO UPDATE SET weight = "
    "excluded.weight";

struct Node {
    std::string id;
    std::vector<double> vector;
    std::string family;
};

}  // namespace

DbResult<int64_t> rebuild_memory_edges(sqlite::Connection& conn, double threshold) {
    auto scope = WriteScope::begin(conn);
    if (!scope) return Err(std::move(scope).error());
    TARNVIK_TRY(conn.execute(kDeleteChunkEdges));
    std::vector<Node> nodes;
    {
        auto st = conn.prepare(kLiveChunkVectors);
        if (!st) return Err(DbError(st.error()));
        while (true) {
            auto row = st->step();
            if (!row) return Err(DbError(row.error()));
            if (!*row) break;
            auto id = rows::text(*st, 0);
            if (!id) return Err(std::move(id).error());
            auto blob = rows::blob(*st, 1);
            if (!blob) return Err(std::move(blob).error());
            auto family = rows::text(*st, 2);
            if (!family) return Err(std::move(family).error());
            nodes.push_back({std::move(*id), split_embedding_blob(*blob), std::move(*family)});
        }
    }
    auto insert = conn.prepare(kUpsertEdge);
    if (!insert) return Err(DbError(insert.error()));
    int64_t written = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        for (size_t j = i + 1; j < nodes.size(); ++j) {
            if (nodes[i].family != nodes[j].family ||
                nodes[i].vector.size() != nodes[j].vector.size()) {
                continue;
            }
            const double c = math::exotic::cosine_similarity(math::exotic::CosineBackend::Portable,
                                                             nodes[i].vector, nodes[j].vector);
            if (!(c >= threshold)) continue;
            TARNVIK_TRY(insert->reset());
            TARNVIK_TRY(insert->bind_all(nodes[i].id, nodes[j].id, c));
            TARNVIK_TRY(insert->run());
            ++written;
        }
    }
    TARNVIK_TRY(scope->commit());
    return written;
}

}  // namespace tarnvik::db::zuvezas

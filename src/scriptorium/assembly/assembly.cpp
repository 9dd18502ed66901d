/*
 * Builds the object graph of a research run in one pass and returns it with the provider labels.
 * Configuration and models are read once at the top and feed both the labels and the four role
 * adapters, so the two agree. Each fallible step returns its error text at once, and the parts
 * already built are released by their owners.
 */
#include "scriptorium/assembly/assembly.hpp"

#include <memory>
#include <utility>

#include "ai/endpoint/http_client.hpp"
#include "scriptorium/llm/adapter.hpp"
#include "scriptorium/llm/roles.hpp"
#include "scriptorium/store.hpp"

namespace tarnvik::scriptorium::assembly {

Result<AssembledRuntime, std::string> assemble_research_runtime(db::DbPool pool,
                                                                const AssemblyOptions& options) {
    // The settings live for this call only; every component takes what it needs.
    const settings::ScriptoriumConfig config =
        settings::load_scriptorium_config(options.read_credential);
    // One model snapshot for the labels the ledger approves and for every request.
    const settings::ProviderModels models = settings::read_provider_models();
    std::vector<std::string> labels = llm::provider_labels(config, models);

    // The pool is passed on without a move because the schema step below still needs it.
    auto store = std::make_shared<LocalResearchStore>(pool);
    if (auto schema = ensure_scriptorium_schema(pool); !schema) {
        return Err(schema.error().text());
    }

    ai::endpoint::HttpClientOptions client_options;
    client_options.ca_file = options.ca_file;
    client_options.user_agent = std::string(kResearchUserAgent);
    auto client = ai::endpoint::build_http_client(kResearchClientTimeout, client_options);
    if (!client) return Err(arxiv::arxiv_client_error(client.error()));
    // Shared ownership lets the client outlive this call inside the arXiv adapter.
    auto shared_client = std::make_shared<const ai::endpoint::HttpClient>(std::move(*client));

    AssembledRuntime out;
    out.runtime.sources.push_back(std::make_shared<const arxiv::ArxivAdapter>(
        shared_client, options.hosts.arxiv_api, options.hosts.arxiv_site, options.arxiv_pause));
    llm::AdapterSources from;
    from.hosts = options.hosts;
    from.models = models;
    from.ca_file = options.ca_file;
    std::shared_ptr<const llm::ResearchLlmAdapter> adapters[4];
    // The order is fixed by the wiring below, which picks adapters by index: 0 triages, 1 and 2
    // become the engines, 3 synthesizes. Reordering the names alone would give roles the wrong
    // adapter.
    static constexpr std::string_view kRoles[4] = {"triage", "engine-a", "engine-b", "synthesis"};
    for (size_t i = 0; i < 4; ++i) {
        auto built = llm::build_llm_adapter(kRoles[i], config, from);
        if (!built) return Err(std::move(built).error());
        adapters[i] = std::move(*built);
    }
    out.runtime.triager = std::make_shared<const llm::LlmTriager>(adapters[0]);
    out.runtime.engines.push_back(std::make_shared<const llm::LlmEngine>(adapters[1]));
    out.runtime.engines.push_back(std::make_shared<const llm::LlmEngine>(adapters[2]));
    out.runtime.synthesizer = std::make_shared<const llm::LlmSynthesizer>(adapters[3]);
    // Both fields point to the same object, so results and progress go through one store.
    out.runtime.store = store;
    out.runtime.progress_store = store;
    // A callable that does nothing, rather than a null pointer, stands here until it is replaced.
    out.runtime.on_progress = std::make_shared<const ProgressCallback>([](const StageEvent&) {});
    out.provider_labels = std::move(labels);
    return out;
}

}  // namespace tarnvik::scriptorium::assembly

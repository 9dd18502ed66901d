#include "scriptorium/assembly/assembly.hpp"

#include <memory>
#include <utility>

#include "ai/endpoint/http_client.hpp"
#include "scriptorium/store.hpp"

namespace tarnvik::scriptorium::assembly {

Result<AssembledRuntime, std::string> assemble_research_runtime(db::DbPool pool,
                                                                const AssemblyOptions& options) {
    // The settings live for this call only; every component takes what it needs.
    const settings::ScriptoriumConfig config =
        settings::load_scriptorium_config(options.read_credential);
    (void)config;

    auto store = std::make_shared<LocalResearchStore>(pool);
    if (auto schema = ensure_scriptorium_schema(pool); !schema) {
        return Err(schema.error().text());
    }

    ai::endpoint::HttpClientOptions client_options;
    client_options.ca_file = options.ca_file;
    client_options.user_agent = std::string(kResearchUserAgent);
    auto client = ai::endpoint::build_http_client(kResearchClientTimeout, client_options);
    if (!client) return Err(arxiv::arxiv_client_error(client.error()));
    auto shared_client = std::make_shared<const ai::endpoint::HttpClient>(std::move(*client));

    AssembledRuntime out;
    out.runtime.sources.push_back(std::make_shared<const arxiv::ArxivAdapter>(
        shared_client, options.hosts.arxiv_api, options.hosts.arxiv_site, options.arxiv_pause));
    out.runtime.store = store;
    out.runtime.progress_store = store;
    out.runtime.on_progress = std::make_shared<const ProgressCallback>([](const StageEvent&) {});
    return out;
}

}  // namespace tarnvik::scriptorium::assembly

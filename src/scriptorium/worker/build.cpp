/*
 * Joins the research assembly to the worker: the credential reader goes in through the assembly
 * options, and the runtime and provider labels that come out are moved into a newly spawned
 * worker.
 */
#include "scriptorium/worker/build.hpp"

#include <utility>

#include "scriptorium/assembly/assembly.hpp"

namespace tarnvik::scriptorium::worker {

Result<ScriptoriumWorker, std::string> scriptorium_runtime_build(
    const db::DbPool& pool, const settings::CredentialReader& read_credential) {
    assembly::AssemblyOptions options;
    options.read_credential = read_credential;
    auto assembled = assembly::assemble_research_runtime(pool, options);
    // A failed assembly returns here, before any channel or command loop exists.
    if (!assembled) return Err(std::move(assembled).error());
    return ScriptoriumWorker::spawn(std::move(assembled->runtime), pool,
                                    std::move(assembled->provider_labels));
}

}  // namespace tarnvik::scriptorium::worker

/*
 * Turns an approved council report into a plan file and a decision memory, with one ledger
 * operation recording both. promote_plan builds the plan text, its hash and the action intent
 * first, then creates and starts the task, takes it through request, decision and consumption of
 * the approval, and only then writes the file and promotes the memory. Once the task is created, a
 * failing step up to the receipt closes it through close_agentic_operation, while file and memory
 * already made stay in place. The file helpers work on folder descriptors instead of paths, so
 * each step acts on the folder the previous one opened.
 */
#include "db/council/promote.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "db/agentic/approvals.hpp"
#include "db/agentic/events.hpp"
#include "db/agentic/lifecycle.hpp"
#include "db/council/ledger.hpp"
#include "db/ledger.hpp"
#include "db/zuvezas/council_decision.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tarnvik::db::council {
namespace {

namespace ag = db::agentic;
namespace zv = db::zuvezas;
constexpr std::string_view kTarget = log::targets::kUiApp;

// Reads errno at once, so it must be called before any other system call can change it.
std::string sys_error() {
    return std::strerror(errno);
}

// A descriptor that closes itself.
class Fd {
  public:
    // Takes ownership of the descriptor; -1 stands for none.
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    // Swaps instead of closing: the old descriptor moves into `o` and is closed when `o` is
    // destroyed. With a temporary, as in `file = Fd()`, that is the end of the statement.
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    // A copy would close the same number twice, the second time perhaps hitting a descriptor
    // opened since.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Opens the folder `name` inside `parent`, creating it (0700) when missing, never through
// a symbolic link, and makes it private on the descriptor itself, so a folder swapped for
// a link between the steps cannot redirect them.
Result<Fd, std::string> open_private_dir(const Fd& parent, const std::string& name,
                                         const std::filesystem::path& shown) {
    // EEXIST is the usual case from the second plan on; whether the existing entry is a real
    // folder is settled by the open below.
    if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
        return Err("não foi possível criar diretório: " + sys_error());
    Fd dir(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
        // With these flags a symbolic link or a plain file ends up here, and gets its own text
        // because the operator has to remove or rename it.
        if (errno == ELOOP || errno == ENOTDIR)
            return Err(shown.string() + " não é um diretório seguro");
        return Err("não foi possível inspecionar diretório: " + sys_error());
    }
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0)
        return Err("não foi possível validar diretório: " + sys_error());
    if (!S_ISDIR(st.st_mode)) return Err(shown.string() + " não é um diretório seguro");
    int rc = 0;
    // Also tightens a folder that existed with wider rights, which the mode given to mkdirat would
    // not touch. An interrupted call is repeated; any other error stops the write.
    do {
        rc = ::fchmod(dir.get(), 0700);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return Err("não foi possível proteger diretório: " + sys_error());
    return dir;
}

// Accepts names such as "plan-1700.md" or "plan-1700-2.md". No slash gets through, so the name
// handed to openat and unlinkat cannot lead out of the plans folder.
bool valid_plan_name(std::string_view name) {
    if (name.size() < 5 || name.rfind("plan-", 0) != 0) return false;
    if (name.size() < 3 || name.substr(name.size() - 3) != ".md") return false;
    for (char ch : name) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                        (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_';
        if (!ok) return false;
    }
    return true;
}

// "plan-{secs}.md", or "plan-{secs}-{n}.md" when an approval in the same second already
// took that name: every approval gets a file of its own. The file is still created
// exclusively, so a name taken in between fails the write instead of overwriting it.
std::string free_plan_name(int64_t secs, const std::filesystem::path& workspace) {
    // Example: with plan-1700.md and plan-1700-2.md present, the loop rejects both and returns
    // plan-1700-3.md. An error from the file system, a missing folder included, ends the search
    // with the current name, and write_plan_artifact reports what is really wrong.
    std::error_code ec;
    const std::filesystem::path root =
        workspace.empty() ? std::filesystem::current_path(ec) : workspace;
    const std::filesystem::path dir = root / ".audit" / "council-plans";
    const std::string stem = "plan-" + std::to_string(secs);
    std::string name = stem + ".md";
    for (int n = 2; n < 1000; ++n) {
        // symlink_status looks at the entry itself, so a link pointing nowhere also counts as
        // taken; the exclusive create would refuse it too.
        if (ec || !std::filesystem::exists(std::filesystem::symlink_status(dir / name, ec))) break;
        name = stem + "-" + std::to_string(n) + ".md";
    }
    return name;
}

// The states in which a task has no outcome yet. close_agentic_operation leaves a task in any
// other state as it is.
bool is_open(ag::TaskStatus st) {
    return st == ag::TaskStatus::Queued || st == ag::TaskStatus::Running ||
           st == ag::TaskStatus::WaitingApproval;
}

// Time since the start, capped at the contract's own limit: 310000 ms elapsed under a limit of
// 300000 is reported as 300000. A task that never started reports 0.
uint64_t operation_duration(const ag::TaskSnapshot& snap) {
    return std::min(snap.started_at ? elapsed_ms_since(*snap.started_at) : 0,
                    snap.contract.constraints.max_duration_ms);
}

// Reloads the task before closing, so calling it after a finish_task that failed is fine: an
// outcome already stored is not replaced.
void close_agentic_operation(db::DbConn& ledger, const std::string& task_id, ag::TaskStatus status,
                             std::string_view stop_reason, std::string_view detail) {
    auto snap = ag::load_task_snapshot(ledger, task_id);
    if (!snap || !is_open(snap->status)) return;
    ag::TaskOutcomeDraft draft;
    draft.status = status;
    draft.stop_reason = std::string(stop_reason);
    // Cut to the ledger's limit, since file system and ledger texts can have any length.
    draft.error = ledger_error_text(detail);
    draft.usage.steps = 1;
    draft.usage.peak_parallelism = 1;
    draft.usage.depth = snap->lineage_depth;
    draft.duration_ms = operation_duration(*snap);
    // Only logged: the caller is already returning the failure that led here, and that one must
    // reach the operator.
    if (auto f = ag::finish_task(ledger, task_id, std::move(draft)); !f) {
        log::error(
            kTarget, "failed to close agentic operation",
            {log::display("task_id", task_id), log::display("ledger_error", f.error().display())});
    }
}

// For stops before the approval is consumed, when neither file nor memory exists yet.
PromotionOutcome refused(std::string text) {
    return {false, PromotionFailure::Refused, std::move(text)};
}

}  // namespace

Result<std::string, std::string> write_plan_artifact(std::string_view content,
                                                     const std::string& name,
                                                     const std::filesystem::path& workspace) {
    if (!valid_plan_name(name)) return Err(std::string("nome de artefato inválido"));
    std::error_code ec;
    std::filesystem::path root = workspace.empty() ? std::filesystem::current_path(ec) : workspace;
    // Skipped when current_path failed, so that `ec` keeps the first error. Links in the workspace
    // path itself are resolved here and allowed; only the two folders and the file below it refuse
    // them.
    if (!ec) root = std::filesystem::canonical(root, ec);
    if (ec) return Err("workspace indisponível: " + ec.message());
    Fd ws(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (ws.get() < 0) return Err("workspace indisponível: " + sys_error());
    auto audit = open_private_dir(ws, ".audit", root / ".audit");
    if (!audit) return Err(std::move(audit).error());
    auto plans = open_private_dir(*audit, "council-plans", root / ".audit" / "council-plans");
    if (!plans) return Err(std::move(plans).error());

    Fd file(::openat(plans->get(), name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return Err("não foi possível criar o artefato: " + sys_error());
    // Removes the half-made file, so no partial plan stays under a valid name. Callers build
    // `text`, errno included, before this runs, as the close and unlink here could change errno.
    auto discard = [&](std::string text) -> Result<std::string, std::string> {
        file = Fd();
        ::unlinkat(plans->get(), name.c_str(), 0);
        return Err(std::move(text));
    };
    // Whatever the creation mask left, the plan is private before a byte is written.
    if (::fchmod(file.get(), 0600) != 0)
        return discard("não foi possível proteger o artefato: " + sys_error());
    // write may take less than asked: of 10000 bytes it may store 4096, and the next round starts
    // at offset 4096 with 5904 left. Empty content skips the loop and leaves an empty file.
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(file.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return discard("não foi possível gravar o artefato: " + sys_error());
        done += static_cast<size_t>(n);
    }
    // The bytes must be on disk before the caller records the plan's hash and path in the ledger.
    if (::fsync(file.get()) != 0)
        return discard("não foi possível gravar o artefato: " + sys_error());
    return ".audit/council-plans/" + name;
}

// The ledger operation, the plan file and the decision memory: files and database, run on
// the blocking pool.
PromotionOutcome promote_plan(const DbPool& pool, const PlanPromotion& in) {
    // This one string is hashed, written to the file and promoted as memory; changing it between
    // those uses would break the match with the recorded hash.
    const std::string plan =
        "# Plano aprovado pelo operador\n\n**Brief:** " + in.run_brief + "\n\n" + in.report + "\n";
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    // A clock set before 1970 counts as 0 and gives plan-0.md.
    const std::string file_name = free_plan_name(std::max<int64_t>(secs, 0), in.workspace);
    const std::string locator = ".audit/council-plans/" + file_name;
    const std::string plan_hash = ag::sha256_hex_of_string(plan);
    const std::string op_id = "task-" + new_uuid_v4();
    ag::TaskConstraints k;
    k.allowed_capabilities = {"council.plan_promote"};
    k.max_cost_usd = 0.0;
    k.max_duration_ms = 300000;
    k.max_model_calls = 1;
    k.max_steps = 4;
    k.max_depth = 8;
    k.max_parallelism = 1;
    k.privacy_mode = ag::PrivacyMode::LocalOnly;
    // The run's task becomes the parent of this operation. The two evidence kinds demanded at the
    // end are the ones the success draft below supplies.
    auto contract = ag::new_task_contract(
        op_id, in.task_id, "Promover plano aprovado: " + in.run_brief, ag::TaskClass::Operation,
        ag::RiskLevel::Medium,
        {"Approval exato é consumido uma única vez",
         "Artefato e memória promovida ficam ligados ao outcome"},
        std::move(k), {ag::EvidenceKind::OperatorApproval, ag::EvidenceKind::Artifact});
    if (!contract) return refused(contract.error().display());
    auto plan_steps = ag::plan_with_capability_registry(*contract);
    if (!plan_steps) return refused(plan_steps.error().display());
    // Ties the approval to this exact plan hash, contract, path and session. The name is therefore
    // chosen before the approval, and if it gets taken meanwhile the write fails instead of moving
    // to another name.
    auto intent = ag::build_action_intent("council.plan_promote", "promote",
                                          ag::CapabilityEffect::MutateScoped,
                                          {{"artifact_hash", plan_hash},
                                           {"request_hash", contract->request_hash},
                                           {"target", locator},
                                           {"zuveza_session_id", in.session_id}},
                                          std::nullopt, false);
    if (!intent) return refused(intent.error().display());

    auto conn = db::pool_checkout(pool);
    if (!conn) return refused(conn.error().display());
    auto& ledger = *conn;
    if (auto created = ag::create_task(ledger, *contract, *plan_steps); !created)
        return refused(created.error().display());
    // Usable only after create_task has succeeded. It shares the single connection held until the
    // return, across the file write too.
    auto close = [&](ag::TaskStatus st, std::string_view reason, std::string_view detail) {
        close_agentic_operation(ledger, op_id, st, reason, detail);
    };
    if (auto st = ag::start_task(ledger, op_id); !st) {
        close(ag::TaskStatus::Cancelled, "operation_start_failed", st.error().display());
        return refused(st.error().display());
    }
    // The three approval calls must run in this order: the request gives the id that is decided
    // and then consumed, and consumption gets the same intent as the request.
    auto request = ag::request_approval(ledger, op_id, *intent, 300);
    if (!request) {
        close(ag::TaskStatus::Failed, "approval_request_failed", request.error().display());
        return refused(request.error().display());
    }
    if (auto d = ag::decide_approval(ledger, request->request_id, ag::ApprovalDecision::Approved,
                                     "operator", "botão APROVAR do Council");
        !d) {
        close(ag::TaskStatus::Cancelled, "approval_decision_failed", d.error().display());
        return refused(d.error().display());
    }
    if (auto u = ag::consume_approval(ledger, op_id, request->request_id, *intent, "runtime"); !u) {
        close(ag::TaskStatus::Failed, "approval_consumption_failed", u.error().display());
        return refused(u.error().display());
    }
    // Runs only with the approval consumed, so a failure here spends it; another try is a new
    // operation with a new id and approval.
    auto written = write_plan_artifact(plan, file_name, in.workspace);
    if (!written) {
        (void)ag::append_external_event(ledger, op_id, ag::OrchestrationEventKind::CapabilityFailed,
                                        "runtime",
                                        {{"arguments_hash", intent->arguments_hash},
                                         {"capability_id", "council.plan_promote"},
                                         {"reason", written.error()}});
        close(ag::TaskStatus::Failed, "artifact_write_failed", written.error());
        return {false, PromotionFailure::PlanNotSaved, written.error()};
    }
    auto memory = zv::promote_council_decision(ledger, in.session_id, plan);
    // The plan file is kept when the memory fails, and the event and outcome record which half is
    // missing.
    if (!memory) {
        (void)ag::append_external_event(ledger, op_id, ag::OrchestrationEventKind::CapabilityFailed,
                                        "runtime",
                                        {{"arguments_hash", intent->arguments_hash},
                                         {"capability_id", "council.plan_promote"},
                                         {"reason", "zuveza_promotion_failed"}});
        close(ag::TaskStatus::Failed, "zuveza_promotion_failed", memory.error().display());
        return {false, PromotionFailure::MemoryNotPromoted, memory.error().display()};
    }
    // The receipt links intent, file and memory, and is written before the outcome that closes the
    // task.
    if (auto r = ag::append_external_event(
            ledger, op_id, ag::OrchestrationEventKind::CapabilityCompleted, "runtime",
            {{"arguments_hash", intent->arguments_hash},
             {"artifact_hash", plan_hash},
             {"artifact_locator", locator},
             {"capability_id", "council.plan_promote"},
             {"memory_id", *memory}});
        !r) {
        close(ag::TaskStatus::Failed, "capability_receipt_failed", r.error().display());
        return {false, PromotionFailure::ReceiptFailed, r.error().display()};
    }
    auto snap = ag::load_task_snapshot(ledger, op_id);
    if (!snap) {
        return {false, PromotionFailure::OutcomeNotPrepared, snap.error().display()};
    }
    ag::TaskOutcomeDraft draft;
    draft.status = ag::TaskStatus::Succeeded;
    draft.stop_reason = "plan_promoted";
    draft.evidence.push_back({ag::EvidenceKind::OperatorApproval, request->request_id,
                              intent->arguments_hash, true,
                              "agentic_approval_requests:" + request->request_id});
    draft.evidence.push_back({ag::EvidenceKind::Artifact, file_name, plan_hash, true, locator});
    draft.artifacts.push_back({file_name, plan_hash, "text/markdown", locator});
    draft.operator_verdict = "approved via Council UI";
    draft.usage.steps = 1;
    draft.usage.peak_parallelism = 1;
    draft.usage.depth = snap->lineage_depth;
    draft.duration_ms = operation_duration(*snap);
    // close reloads the task and marks it failed only if the rejected outcome left it open.
    if (auto f = ag::finish_task(ledger, op_id, std::move(draft)); !f) {
        close(ag::TaskStatus::Failed, "outcome_rejected", f.error().display());
        return {false, PromotionFailure::OutcomeRejected, f.error().display()};
    }
    // Reads the event chain back as a last check. The task already has its outcome, so a failure
    // is returned without closing anything.
    if (auto chain = ag::load_event_chain(ledger, op_id); !chain) {
        return {false, PromotionFailure::ReplayFailed, chain.error().display()};
    }
    log::info(
        kTarget, "Council plan approved and promoted",
        {log::display("memory_id", *memory), log::display("session_id", in.session_id),
         log::display("promotion_task_id", op_id), log::display("parent_task_id", in.task_id)});
    // `failure` has no meaning here, since `approved` is true.
    return {true, PromotionFailure::Refused, {}};
}

}  // namespace tarnvik::db::council

#pragma once
// Shared by the council tests: brains on a loopback stand-in, a clock the test moves, the
// events as short texts for tables, and a stand-in that answers per seat and per round.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/council/deliberation.hpp"
#include "ai/council/seats.hpp"
#include "support/http_server.hpp"

namespace tarnvik::ai::council::test {

using tarnvik::testing::HttpStandIn;
using tarnvik::testing::RecordedRequest;
using tarnvik::testing::StubResponse;

// A keyless OpenAI-compatible brain on the stand-in: id "{id}", label "Brain {id}".
inline BrainEntry loopback_brain(const HttpStandIn& server, const std::string& id,
                                 const std::string& model, std::string key = "") {
    return BrainEntry{id, "Brain " + id, model, "custom:" + id,
                      transport::OpenAiCompatible{server.base_url() + "/v1", std::move(key)}};
}

// The steady clock plus an offset the test moves forward.
struct ManualClock {
    std::shared_ptr<std::atomic<int64_t>> offset_ns = std::make_shared<std::atomic<int64_t>>(0);
    void advance(std::chrono::nanoseconds d) const { *offset_ns += d.count(); }
    CouncilClock clock() const {
        auto o = offset_ns;
        return
            [o] { return std::chrono::steady_clock::now() + std::chrono::nanoseconds(o->load()); };
    }
};

inline std::string vote_text(const std::optional<float>& v) {
    if (!v) return "-";
    return std::to_string(static_cast<int>(*v));
}

// "Phase:…", "Seat:r:role:Running[:from …]", "Position:r:role:vote", "Agreement:r:pct:n:yes",
// "Report", "Failed:…".
inline std::string describe(const CouncilEvent& e) {
    struct V {
        std::string operator()(const council_event::Phase& p) const { return "Phase:" + p.text; }
        std::string operator()(const council_event::Seat& s) const {
            static const char* kPhase[] = {"Waiting", "Running", "Complete", "Failed"};
            std::string out = "Seat:" + std::to_string(s.round) + ":" + s.role + ":" +
                              kPhase[static_cast<int>(s.phase)];
            if (s.fallback_from) out += ":from " + *s.fallback_from;
            return out;
        }
        std::string operator()(const council_event::Position& p) const {
            return "Position:" + std::to_string(p.round) + ":" + p.role + ":" + vote_text(p.vote);
        }
        std::string operator()(const council_event::Agreement& a) const {
            return "Agreement:" + std::to_string(a.summary.round) + ":" +
                   whole_percent_text(a.summary.pct) + ":" + std::to_string(a.summary.valid_votes) +
                   ":" + (a.summary.reached ? "yes" : "no");
        }
        std::string operator()(const council_event::Report&) const { return "Report"; }
        std::string operator()(const council_event::Failed& f) const { return "Failed:" + f.text; }
    };
    return std::visit(V{}, e.v);
}

inline std::vector<CouncilEvent> drain(CouncilStream& s) {
    std::vector<CouncilEvent> out;
    while (auto e = s.next()) out.push_back(std::move(*e));
    return out;
}

inline std::vector<std::string> describe_all(const std::vector<CouncilEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(describe(e));
    return out;
}

// ---- building the expected tables ----------------------------------------------------

inline const std::vector<std::string>& roles() {
    static const std::vector<std::string> r{"Arquiteto", "Cético", "Visionário", "Pragmático"};
    return r;
}

// Phase, then four Seat Running (with their fallback notes when given).
inline void expect_round_start(std::vector<std::string>& t, int round,
                               const std::vector<std::string>& from = {"", "", "", ""}) {
    t.push_back(round == 1 ? "Phase:Rodada 1 · posições iniciais"
                           : "Phase:" + confrontation_phase(round));
    for (size_t i = 0; i < 4; ++i) {
        std::string s = "Seat:" + std::to_string(round) + ":" + roles()[i] + ":Running";
        if (!from[i].empty()) s += ":from " + from[i];
        t.push_back(s);
    }
}

// Per seat: Seat (Complete, or Failed where `failed` says so) and Position with its vote.
inline void expect_round_outcomes(std::vector<std::string>& t, int round,
                                  const std::vector<std::string>& votes,
                                  const std::vector<bool>& failed = {false, false, false, false},
                                  const std::vector<std::string>& from = {"", "", "", ""}) {
    for (size_t i = 0; i < 4; ++i) {
        std::string s = "Seat:" + std::to_string(round) + ":" + roles()[i] + ":" +
                        (failed[i] ? "Failed" : "Complete");
        if (!from[i].empty()) s += ":from " + from[i];
        t.push_back(s);
        t.push_back("Position:" + std::to_string(round) + ":" + roles()[i] + ":" + votes[i]);
    }
}

// ---- a stand-in council ------------------------------------------------------------

// One request as the stand-in council sees it.
struct SeatRequest {
    std::string model;
    int seat = -1;  // 0..3, or -1 for the chair
    int round = 0;  // the seat's n-th request (1, 2, 3); 0 for the chair
    std::string system;
    std::string user;
};

inline int seat_of(const std::string& system) {
    for (size_t i = 0; i < 4; ++i) {
        if (system.rfind(std::string(council_seats()[i].role_prompt), 0) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// An OpenAI-compatible chat-completions answer.
inline StubResponse answer(const std::string& content) {
    nlohmann::json j = {
        {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}};
    return StubResponse::json(200, j.dump());
}

// An answer held open: the head is sent, the body never ends until the client goes.
inline StubResponse held_open() {
    StubResponse r;
    r.streamed = true;
    r.headers.emplace_back("Content-Type", "application/json");
    r.chunks.push_back({"{\"choices\":", std::chrono::milliseconds(0)});
    r.hold_open = std::chrono::seconds(60);
    return r;
}

// Serves "/v1/chat/completions" by a script that sees each request's model, seat and round.
class StandInCouncil {
  public:
    using Script = std::function<StubResponse(const SeatRequest&)>;

    explicit StandInCouncil(Script script) : script_(std::move(script)) {
        server.on("POST", "/v1/chat/completions", [this](const RecordedRequest& req) {
            SeatRequest s;
            try {
                auto j = nlohmann::json::parse(req.body);
                s.model = j.at("model").get<std::string>();
                s.system = j.at("messages").at(0).at("content").get<std::string>();
                s.user = j.at("messages").at(1).at("content").get<std::string>();
            } catch (const std::exception&) {
                return StubResponse::text(400, "bad body");
            }
            s.seat = seat_of(s.system);
            if (s.seat >= 0) {
                std::lock_guard lock(mu_);
                s.round = ++rounds_[s.seat];
            }
            return script_(s);
        });
    }

    HttpStandIn server;

  private:
    Script script_;
    std::mutex mu_;
    std::map<int, int> rounds_;
};

inline CouncilRequest request_for(std::vector<BrainEntry> routes, uint64_t max_calls = 16,
                                  std::string brief = "Como migrar o banco?") {
    CouncilRequest r;
    r.run_id = "task-test-run";
    r.routes = std::move(routes);
    r.brief = std::move(brief);
    r.budget.max_calls = max_calls;
    return r;
}

}  // namespace tarnvik::ai::council::test

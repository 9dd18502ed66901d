#pragma once
// `Task<M>`: what an update function returns. None, one job (a function run on a pool
// whose result is a message), an immediate message, or a batch of those. Tasks are values:
// tests read their job names without running them; the shell runs them with run_task.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/pool.hpp"

namespace tarnvik::runtime {

template <class M>
class Task {
  public:
    struct Job {
        std::string name;  // what the job is, for tests and diagnostics
        PoolKind pool = PoolKind::Blocking;
        bool immediate = false;  // deliver `run()` at once on the calling thread's queue
        // The work; none when the job finishes without a message.
        std::function<std::optional<M>()> run;
    };

    Task() = default;

    static Task none() { return Task(); }

    // Runs `f` on `pool`; its result is the completion message.
    template <class F>
    static Task perform(std::string name, PoolKind pool, F f) {
        Task t;
        t.jobs_.push_back(Job{
            std::move(name), pool, false,
            [f = std::move(f)]() mutable -> std::optional<M> { return std::optional<M>(f()); }});
        return t;
    }

    // Runs `f` on `pool` for its effect only; no message comes back.
    template <class F>
    static Task fire(std::string name, PoolKind pool, F f) {
        Task t;
        t.jobs_.push_back(
            Job{std::move(name), pool, false, [f = std::move(f)]() mutable -> std::optional<M> {
                    f();
                    return std::nullopt;
                }});
        return t;
    }

    // A message delivered without running anything on a pool.
    static Task done(M message) {
        Task t;
        auto shared = std::make_shared<M>(std::move(message));
        t.jobs_.push_back(Job{"done", PoolKind::Blocking, true, [shared]() -> std::optional<M> {
                                  return std::optional<M>(*shared);
                              }});
        return t;
    }

    static Task batch(std::vector<Task> tasks) {
        Task t;
        for (auto& sub : tasks) {
            for (auto& j : sub.jobs_) t.jobs_.push_back(std::move(j));
        }
        return t;
    }

    Task& and_then(Task other) {
        for (auto& j : other.jobs_) jobs_.push_back(std::move(j));
        return *this;
    }

    // Maps every completion message into another message type.
    template <class F>
    auto map(F f) && -> Task<std::invoke_result_t<F, M>> {
        using N = std::invoke_result_t<F, M>;
        Task<N> out;
        auto shared_f = std::make_shared<F>(std::move(f));
        for (auto& j : jobs_) {
            typename Task<N>::Job nj;
            nj.name = std::move(j.name);
            nj.pool = j.pool;
            nj.immediate = j.immediate;
            nj.run = [run = std::move(j.run), shared_f]() mutable -> std::optional<N> {
                auto m = run();
                if (!m) return std::nullopt;
                return std::optional<N>((*shared_f)(std::move(*m)));
            };
            out.push_job(std::move(nj));
        }
        return out;
    }

    bool is_none() const { return jobs_.empty(); }
    size_t size() const { return jobs_.size(); }
    const std::vector<Job>& jobs() const { return jobs_; }
    std::vector<Job>& jobs() { return jobs_; }

    std::vector<std::string> job_names() const {
        std::vector<std::string> out;
        for (const auto& j : jobs_) out.push_back(j.name);
        return out;
    }
    bool has_job(const std::string& name) const {
        for (const auto& j : jobs_) {
            if (j.name == name) return true;
        }
        return false;
    }

    void push_job(Job j) { jobs_.push_back(std::move(j)); }

  private:
    std::vector<Job> jobs_;
};

// Runs every job of `task`; each completion message is handed to `deliver`, on the worker
// thread that ran it (immediate messages on the calling thread). `deliver` must be safe to
// call from any thread: the shell's posts the message to the GUI thread.
template <class M>
void run_task(Task<M> task, std::function<void(M)> deliver) {
    auto shared_deliver = std::make_shared<std::function<void(M)>>(std::move(deliver));
    for (auto& j : task.jobs()) {
        if (j.immediate) {
            if (auto m = j.run()) (*shared_deliver)(std::move(*m));
            continue;
        }
        pool_for(j.pool).submit([run = std::move(j.run), shared_deliver]() mutable {
            if (auto m = run()) (*shared_deliver)(std::move(*m));
        });
    }
}

}  // namespace tarnvik::runtime

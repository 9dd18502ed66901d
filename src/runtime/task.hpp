#pragma once
// `Task<M>`: what an update function returns. None, one job (a function run on a pool
// whose result is a message), an immediate message, or a batch of those. Tasks are values:
// tests read their job names without running them; the shell runs them with run_task.
// A job that throws ends with its failure message (when it has one) and a report of the
// cause; the process goes on.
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
        // The message that stands for the job when `run` throws, built from the exception's
        // text; without it the failure is only reported.
        std::function<std::optional<M>(const std::string& cause)> fail;
    };

    Task() = default;

    static Task none() { return Task(); }

    // Runs `f` on `pool`; its result is the completion message.
    template <class F>
    static Task perform(std::string name, PoolKind pool, F f) {
        Task t;
        t.jobs_.push_back(
            Job{std::move(name), pool, false,
                [f = std::move(f)]() mutable -> std::optional<M> { return std::optional<M>(f()); },
                nullptr});
        return t;
    }

    // As above; when `f` throws, `on_failure` (given the exception's text) makes the message.
    template <class F, class G>
    static Task perform(std::string name, PoolKind pool, F f, G on_failure) {
        Task t = perform(std::move(name), pool, std::move(f));
        t.jobs_.back().fail =
            [g = std::move(on_failure)](const std::string& cause) mutable -> std::optional<M> {
            return std::optional<M>(g(cause));
        };
        return t;
    }

    // Runs `f` on `pool` for its effect only; no message comes back.
    template <class F>
    static Task fire(std::string name, PoolKind pool, F f) {
        Task t;
        t.jobs_.push_back(Job{std::move(name), pool, false,
                              [f = std::move(f)]() mutable -> std::optional<M> {
                                  f();
                                  return std::nullopt;
                              },
                              nullptr});
        return t;
    }

    // A message delivered without running anything on a pool.
    static Task done(M message) {
        Task t;
        auto shared = std::make_shared<M>(std::move(message));
        t.jobs_.push_back(Job{"done", PoolKind::Blocking, true,
                              [shared]() -> std::optional<M> { return std::optional<M>(*shared); },
                              nullptr});
        return t;
    }

    static Task batch(std::vector<Task> tasks) {
        Task t;
        for (auto& sub : tasks) {
            for (auto& j : sub.jobs_) t.jobs_.push_back(std::move(j));
        }
        return t;
    }

    // Adds `other`'s jobs after this task's. The window starts them in that order, each on its
    // pool, and they run side by side: none waits for another's completion. Work that must
    // follow another's end goes in the completion's update, or waits on a lane.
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
            if (j.fail) {
                nj.fail = [fail = std::move(j.fail),
                           shared_f](const std::string& cause) mutable -> std::optional<N> {
                    auto m = fail(cause);
                    if (!m) return std::nullopt;
                    return std::optional<N>((*shared_f)(std::move(*m)));
                };
            }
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

// Runs one job: its message, or, when it throws, the cause reported under the job's name
// and its failure message. A failure message that throws in turn is reported and dropped.
template <class M>
std::optional<M> run_job(typename Task<M>::Job& job) {
    std::string cause;
    try {
        return job.run();
    } catch (...) {
        cause = exception_cause(std::current_exception());
    }
    report_job_failure(job.name, cause);
    if (!job.fail) return std::nullopt;
    try {
        return job.fail(cause);
    } catch (...) {
        report_job_failure(job.name, exception_cause(std::current_exception()));
    }
    return std::nullopt;
}

// Runs every job of `task`; each completion message is handed to `deliver`, on the worker
// thread that ran it (immediate messages on the calling thread). `deliver` must be safe to
// call from any thread: the shell's posts the message to the GUI thread.
template <class M>
void run_task(Task<M> task, std::function<void(M)> deliver) {
    auto shared_deliver = std::make_shared<std::function<void(M)>>(std::move(deliver));
    for (auto& j : task.jobs()) {
        if (j.immediate) {
            if (auto m = run_job<M>(j)) (*shared_deliver)(std::move(*m));
            continue;
        }
        pool_for(j.pool).submit([job = std::move(j), shared_deliver]() mutable {
            if (auto m = run_job<M>(job)) (*shared_deliver)(std::move(*m));
        });
    }
}

}  // namespace tarnvik::runtime

#include "runtime/pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>

namespace tarnvik::runtime {
namespace {

std::mutex& reporter_mutex() {
    static std::mutex mu;
    return mu;
}

JobFailureReporter& reporter_slot() {
    static JobFailureReporter* slot = new JobFailureReporter();
    return *slot;
}

}  // namespace

void set_job_failure_reporter(JobFailureReporter reporter) {
    std::lock_guard lock(reporter_mutex());
    reporter_slot() = std::move(reporter);
}

void report_job_failure(std::string_view job, std::string_view cause) {
    JobFailureReporter reporter;
    {
        std::lock_guard lock(reporter_mutex());
        reporter = reporter_slot();
    }
    try {
        if (reporter) {
            reporter(job, cause);
            return;
        }
    } catch (...) {
        // A reporter that throws falls back to standard error below.
    }
    std::fprintf(stderr, "job %.*s failed: %.*s\n", static_cast<int>(job.size()), job.data(),
                 static_cast<int>(cause.size()), cause.data());
}

std::string exception_cause(const std::exception_ptr& e) {
    if (!e) return "no exception";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown exception";
    }
}

ThreadPool::ThreadPool(std::string name, size_t max_threads, std::chrono::milliseconds idle_timeout)
    : name_(std::move(name)),
      max_threads_(std::max<size_t>(1, max_threads)),
      idle_timeout_(idle_timeout) {}

ThreadPool::~ThreadPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) {
        if (t.joinable()) t.join();
    }
}

void ThreadPool::submit(std::function<void()> job) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(job));
    // Join threads that left after idling so their handles do not pile up.
    if (!finished_.empty()) {
        for (auto id : finished_) {
            auto it = std::find_if(threads_.begin(), threads_.end(),
                                   [&](const std::thread& t) { return t.get_id() == id; });
            if (it != threads_.end()) {
                it->join();
                threads_.erase(it);
            }
        }
        finished_.clear();
    }
    if (idle_ < queue_.size() && live_ < max_threads_) {
        ++live_;
        threads_.emplace_back([this] { worker_loop(); });
    }
    lock.unlock();
    cv_.notify_one();
}

size_t ThreadPool::thread_count() const {
    std::lock_guard lock(mu_);
    return live_;
}

void ThreadPool::worker_loop() {
    std::string tname = name_.substr(0, 15);
    pthread_setname_np(pthread_self(), tname.c_str());
    std::unique_lock lock(mu_);
    while (true) {
        if (queue_.empty()) {
            if (stopping_) break;
            ++idle_;
            bool woke =
                cv_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woke) {
                // Idle for too long: leave, and let a later submit join this thread.
                --live_;
                finished_.push_back(std::this_thread::get_id());
                return;
            }
            continue;
        }
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            report_job_failure(name_, exception_cause(std::current_exception()));
        }
        job = nullptr;  // what the job held (a channel's sender) goes now, so its waiter ends
        lock.lock();
    }
    --live_;
}

// The process-wide pools are never destroyed: a job still running when the window closes
// (a stream, a generation) must not hold up or race the process's exit.
ThreadPool& blocking_pool() {
    static ThreadPool* pool = new ThreadPool("tarnvik-block", 128);
    return *pool;
}

ThreadPool& io_pool() {
    static ThreadPool* pool = new ThreadPool("tarnvik-io", 128);
    return *pool;
}

}  // namespace tarnvik::runtime

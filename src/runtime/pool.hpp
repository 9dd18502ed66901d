#pragma once
// Elastic thread pools. A job that blocks for long (a local generation, a streaming
// request) holds its thread; the pool starts another thread when every thread is busy, up
// to its limit, and lets idle threads go after a while. Two process-wide pools exist:
// the blocking pool (SQLite, files, recall, embedding, OCR, image jobs, local inference)
// and the I/O pool (network requests: one curl handle per request on one I/O thread).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnvik::runtime {

// What a job that threw reports: the job's name and the exception's text. The program
// installs one that writes the log; until then a line goes to standard error.
using JobFailureReporter = std::function<void(std::string_view job, std::string_view cause)>;
void set_job_failure_reporter(JobFailureReporter reporter);
void report_job_failure(std::string_view job, std::string_view cause);
// The text of an exception in flight: its what(), or a fixed text for other throws.
std::string exception_cause(const std::exception_ptr& e);

// A job that throws does not end the process: every pool thread catches what escapes a
// job, reports it under the pool's name and goes on with the next job.
class ThreadPool {
  public:
    ThreadPool(std::string name, size_t max_threads,
               std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    // Runs what is queued, then joins every thread.
    ~ThreadPool();

    void submit(std::function<void()> job);

    size_t thread_count() const;
    const std::string& name() const { return name_; }

  private:
    void worker_loop();

    std::string name_;
    size_t max_threads_;
    std::chrono::milliseconds idle_timeout_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> finished_;  // threads that left after idling, to be joined
    size_t idle_ = 0;
    size_t live_ = 0;
    bool stopping_ = false;
};

ThreadPool& blocking_pool();
ThreadPool& io_pool();

enum class PoolKind { Blocking, Io };
inline ThreadPool& pool_for(PoolKind k) {
    return k == PoolKind::Blocking ? blocking_pool() : io_pool();
}

}  // namespace tarnvik::runtime

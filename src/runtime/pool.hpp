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
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnvik::runtime {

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

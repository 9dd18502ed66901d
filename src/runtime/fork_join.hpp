#pragma once
// A small fork-join over a pool: `run_parts` runs fn(0) ... fn(parts - 1), each exactly once,
// on the calling thread and on at most `helpers` jobs submitted to `pool`, and returns once
// every part has run. Parts are taken from a shared counter by whoever is free, the caller
// included, and the caller waits only for parts that a helper has already started, never for
// a job still in the queue: called from a job of the same pool it cannot deadlock, even when
// the pool has no thread to spare (the caller then runs every part itself). A helper that
// starts after the last part was taken returns at once. When parts throw, the first
// exception caught is thrown here after all parts have ended.
#include <cstddef>
#include <functional>

#include "runtime/pool.hpp"

namespace tarnvik::runtime {

void run_parts(ThreadPool& pool, size_t parts, size_t helpers,
               const std::function<void(size_t)>& fn);

}  // namespace tarnvik::runtime

#pragma once
// One after another: jobs that write rows whose order matters (a chat's prompt, answer and
// status rows) each take a place in a lane when they are made, on the GUI thread in the
// order of the updates, and run their part only after every earlier place is done. A place
// whose job is dropped unrun is given up with it, so the lane never waits for a job that
// will not come. The pools are elastic: a job waiting for its turn never keeps an earlier
// one from starting.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace tarnvik::runtime {

class SerialLane;

// One place in a lane; move-only. Done at the latest when it is destroyed.
class LanePlace {
  public:
    LanePlace() = default;
    LanePlace(LanePlace&& other) noexcept;
    LanePlace& operator=(LanePlace&& other) noexcept;
    LanePlace(const LanePlace&) = delete;
    LanePlace& operator=(const LanePlace&) = delete;
    ~LanePlace();

    // Waits until every earlier place of the lane is done.
    void wait_turn();
    // Ends this place: later places may run.
    void done();

  private:
    friend class SerialLane;
    LanePlace(std::shared_ptr<SerialLane> lane, uint64_t number);
    std::shared_ptr<SerialLane> lane_;
    uint64_t number_ = 0;
};

class SerialLane : public std::enable_shared_from_this<SerialLane> {
  public:
    // The next place, after every place taken before.
    LanePlace take();
    // How many places were taken so far: a mark to wait for with `wait_for`.
    uint64_t taken() const;
    // Waits until the first `count` places are done (without taking a place: a reader
    // of what those places wrote).
    void wait_for(uint64_t count);
    // Whether every place taken so far is done.
    bool idle() const;
    // How many places wait for their turn now.
    size_t waiting() const;

  private:
    friend class LanePlace;
    void finish(uint64_t number);

    mutable std::mutex mu_;
    std::condition_variable cv_;
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
    std::set<uint64_t> finished_;  // places done before their turn came
    size_t waiting_ = 0;
};

std::shared_ptr<SerialLane> new_serial_lane();

// The next place of `lane`, shared: a job is copied as it is handed on, a place is not.
std::shared_ptr<LanePlace> take_shared_place(SerialLane& lane);
// Waits for the turn of a place taken with take_shared_place and hands the place over: the
// turn ends when the caller drops it. None waits for nothing.
[[nodiscard]] LanePlace take_turn(const std::shared_ptr<LanePlace>& place);

}  // namespace tarnvik::runtime

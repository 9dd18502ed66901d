/*
 * Hands out rising numbers and lets number n go on once serving_ reaches n, that is, once places 0
 * to n - 1 are done. Places may finish in any order, and one mutex guards the counters. Each place
 * shares ownership of its lane until it is done.
 */
#include "runtime/serial_lane.hpp"

#include <utility>

namespace tarnvik::runtime {

LanePlace::LanePlace(std::shared_ptr<SerialLane> lane, uint64_t number)
    : lane_(std::move(lane)), number_(number) {}

LanePlace::LanePlace(LanePlace&& other) noexcept
    : lane_(std::move(other.lane_)), number_(other.number_) {}

LanePlace& LanePlace::operator=(LanePlace&& other) noexcept {
    if (this != &other) {
        // The place held so far must end before it is overwritten, or every later one would wait
        // forever.
        done();
        lane_ = std::move(other.lane_);
        number_ = other.number_;
    }
    return *this;
}

LanePlace::~LanePlace() {
    done();
}

void LanePlace::wait_turn() {
    if (lane_) lane_->wait_for(number_);
}

void LanePlace::done() {
    // Emptying lane_ first makes a second call, or the destructor after it, do nothing.
    if (auto lane = std::exchange(lane_, nullptr)) lane->finish(number_);
}

LanePlace SerialLane::take() {
    std::lock_guard lock(mu_);
    return LanePlace(shared_from_this(), next_++);
}

uint64_t SerialLane::taken() const {
    std::lock_guard lock(mu_);
    return next_;
}

bool SerialLane::idle() const {
    std::lock_guard lock(mu_);
    return serving_ == next_;
}

size_t SerialLane::waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
}

void SerialLane::wait_for(uint64_t count) {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return serving_ >= count; });
    --waiting_;
}

void SerialLane::finish(uint64_t number) {
    {
        std::lock_guard lock(mu_);
        finished_.insert(number);
        // With serving_ at 0, finishing 1 only stores it; finishing 0 then removes both and moves
        // serving_ to 2.
        while (!finished_.empty() && *finished_.begin() == serving_) {
            finished_.erase(finished_.begin());
            ++serving_;
        }
    }
    cv_.notify_all();
}

std::shared_ptr<SerialLane> new_serial_lane() {
    return std::make_shared<SerialLane>();
}

std::shared_ptr<LanePlace> take_shared_place(SerialLane& lane) {
    return std::make_shared<LanePlace>(lane.take());
}

LanePlace take_turn(const std::shared_ptr<LanePlace>& place) {
    if (!place) return {};
    // This empties the shared place, so copies of the job that still hold it cannot end the turn.
    LanePlace turn = std::move(*place);
    turn.wait_turn();
    return turn;
}

}  // namespace tarnvik::runtime

// SerialLane: a place runs only after every earlier place is done, and a place given up
// unrun (its job dropped) does not hold the later ones.
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/serial_lane.hpp"

using namespace tarnvik::runtime;

namespace {

void wait_until_waiting(const SerialLane& lane, size_t n) {
    while (lane.waiting() < n) std::this_thread::yield();
}

}  // namespace

TEST(SerialLane, ALaterPlaceWaitsForEveryEarlierOneAndADroppedPlaceFreesItsTurn) {
    auto lane = new_serial_lane();
    std::mutex mu;
    std::vector<int> order;
    auto record = [&](int n) {
        std::lock_guard lock(mu);
        order.push_back(n);
    };
    LanePlace first = lane->take();
    auto dropped = std::make_unique<LanePlace>(lane->take());
    LanePlace third = lane->take();
    // The third place starts first and waits.
    std::thread late([&, place = std::move(third)]() mutable {
        place.wait_turn();
        record(3);
        place.done();
    });
    wait_until_waiting(*lane, 1);
    dropped.reset();  // its job never ran
    first.wait_turn();
    record(1);
    first.done();
    late.join();
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_TRUE(lane->idle());
    // A place taken after all of them runs at once.
    LanePlace next = lane->take();
    next.wait_turn();
    EXPECT_EQ(lane->waiting(), 0u);
}

TEST(SerialLane, AReaderWaitsForThePlacesTakenBeforeItsMarkOnly) {
    auto lane = new_serial_lane();
    LanePlace writer = lane->take();
    const uint64_t mark = lane->taken();
    LanePlace later = lane->take();  // taken after the mark: the reader does not wait for it
    EXPECT_FALSE(lane->idle());
    bool read = false;
    std::thread reader([&] {
        lane->wait_for(mark);
        read = true;
    });
    wait_until_waiting(*lane, 1);
    EXPECT_FALSE(read);
    writer.done();
    reader.join();
    EXPECT_TRUE(read);
}

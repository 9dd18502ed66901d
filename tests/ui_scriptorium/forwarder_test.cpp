// The job's progress forwarder: the live view it keeps in the job table and the items it
// offers to the progress channel, never waiting for either.
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "scriptorium/worker/forwarder.hpp"

namespace tarnvik::scriptorium::worker {
namespace {

// Feeds hand-built stage events to forward_job_progress and then reads both places it writes: the
// job's entry in the shared table and the item on the bounded channel. The fixture owns the table
// and both channel ends, so each result can be read back on the test's own thread straight after
// the call. The two outputs are checked apart, because one may be skipped or dropped while the
// other still goes through.
StageEvent event(uint8_t layer, LayerState state, float pct, std::string message,
                 double cost = 0.0) {
    StageEvent e;
    e.layer = layer;
    e.layer_name = std::string(layer_display_name(layer));
    e.state = state;
    e.pct = pct;
    e.message = std::move(message);
    e.cost_usd = cost;
    return e;
}

struct Forwarding : ::testing::Test {
    std::shared_ptr<JobTable> jobs = std::make_shared<JobTable>();
    runtime::ChannelPair<JobProgress> ch = runtime::bounded_channel<JobProgress>(kProgressCapacity);
    JobForwarder fwd{"job-1", jobs, ch.tx};
    void SetUp() override {
        ResearchJob j;
        j.id = "job-1";
        j.cost_so_far_usd = 0.5;
        jobs->value["job-1"] = j;
    }
    // Copies the entry under the table's lock, so don't call it while the test itself holds that
    // lock. A missing entry makes at() throw.
    ResearchJob job() {
        std::lock_guard lock(jobs->mu);
        return jobs->value.at("job-1");
    }
};

TEST_F(Forwarding, TheLiveViewClampsWhileTheItemKeepsTheEventsValues) {
    struct Case {
        float pct;
        LayerState state;
        float stored;
    };
    const Case cases[] = {{-0.5f, LayerState::Running, 0.0f},
                          {1.7f, LayerState::Running, 1.0f},
                          {0.3f, LayerState::Complete, 1.0f},
                          {0.4f, LayerState::Running, 0.4f}};
    // Each case gets its own layer, 1 to 4, so a stored value can't be left over from the case
    // before.
    uint8_t layer = 1;
    for (const auto& c : cases) {
        forward_job_progress(fwd, event(layer, c.state, c.pct, "m", 0.1));
        EXPECT_FLOAT_EQ(job().layer_progress.at(layer), c.stored) << int(layer);
        auto item = ch.rx.try_recv();
        ASSERT_TRUE(item);
        EXPECT_FLOAT_EQ(item->pct, c.pct);
        EXPECT_EQ(item->job_id, "job-1");
        EXPECT_EQ(item->layer, layer);
        EXPECT_EQ(item->state, c.state);
        EXPECT_FALSE(item->terminal);
        EXPECT_FALSE(item->bundle);
        EXPECT_DOUBLE_EQ(item->cost_usd, 0.1);  // lower than recorded: passed on as it is
        ++layer;
    }
    // Four events at 0.1 have not lowered the 0.5 recorded in SetUp.
    EXPECT_DOUBLE_EQ(job().cost_so_far_usd, 0.5);
    forward_job_progress(fwd, event(7, LayerState::Running, 0.5f, "first", 0.75));
    forward_job_progress(fwd, event(7, LayerState::Running, 0.6f, "second", 0.75));
    // Going back from layer 7 to 5 moves current_layer back too: it follows the latest event, not
    // the highest layer. The cost of 0.2 leaves 0.75 standing.
    forward_job_progress(fwd, event(5, LayerState::Running, 0.1f, "back", 0.2));
    const ResearchJob j = job();
    EXPECT_EQ(j.layer_messages.at(7), "second");
    EXPECT_EQ(j.current_layer, 5);
    EXPECT_DOUBLE_EQ(j.cost_so_far_usd, 0.75);
    // NaN is tried on both sides because a plain std::max(a, b) returns its first argument when
    // the comparison is false, so it would give NaN here and 0.3 in the next line.
    EXPECT_DOUBLE_EQ(max_cost(std::nan(""), 0.3), 0.3);
    EXPECT_DOUBLE_EQ(max_cost(0.3, std::nan("")), 0.3);
}

TEST_F(Forwarding, NeitherAHeldLockNorAFullChannelMakesItWait) {
    {
        // The lock is held by the thread that makes the call, so a forwarder that waited for it
        // would never return.
        std::lock_guard held(jobs->mu);
        forward_job_progress(fwd, event(3, LayerState::Running, 0.5f, "missed"));
    }
    EXPECT_TRUE(job().layer_messages.empty());
    // Shows that the item was sent despite the skipped table update, and empties the channel for
    // the exact fill below.
    ASSERT_TRUE(ch.rx.try_recv());

    for (size_t i = 0; i < kProgressCapacity; ++i)
        forward_job_progress(fwd, event(2, LayerState::Running, 0.1f, "fill"));
    // One item beyond capacity: the channel's count stays the same, yet the table still takes the
    // message.
    forward_job_progress(fwd, event(4, LayerState::Running, 0.2f, "dropped"));
    EXPECT_EQ(ch.rx.pending(), kProgressCapacity);
    EXPECT_EQ(job().layer_messages.at(4), "dropped");

    // Shares the table and the sender but names a job with no entry. The channel is drained first,
    // since a full one would drop the item expected below.
    JobForwarder stranger{"job-unknown", jobs, ch.tx};
    while (ch.rx.try_recv()) {
    }
    forward_job_progress(stranger, event(1, LayerState::Running, 0.0f, "still sent"));
    auto item = ch.rx.try_recv();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->job_id, "job-unknown");
    // The unknown job got no entry of its own; only job-1 is there.
    EXPECT_EQ(jobs->value.size(), 1u);
}

}  // namespace
}  // namespace tarnvik::scriptorium::worker

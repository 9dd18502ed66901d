#pragma once
// A made-up memory map for screenshots and the map benchmark: memories of every kind with
// spread confidences, in a few sessions, and similarity edges between them.
#include <cstddef>
#include <vector>

#include "ui/common/memory_records.hpp"
#include "ui/common/records.hpp"

namespace tarnvik::tools::screenshot {

struct SampleGalaxy {
    std::vector<ui::common::ZuvezaNodeView> nodes;
    std::vector<ui::common::ZuvezaEdgeView> edges;
};

SampleGalaxy sample_galaxy(size_t nodes, size_t edges);

}  // namespace tarnvik::tools::screenshot

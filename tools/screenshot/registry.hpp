#pragma once
// Views the screenshot tool can render, by name. A screen registers itself with one file
// in tools/screenshot/views/ (picked up by the build) holding
//
//   static const Registrar kChat{"chat", "the chat screen with a streaming answer",
//                                [](const Context& c) { return view_chat(sample_state(c)).node();
//                                }};
#include <functional>
#include <string>
#include <vector>

#include "ui/kit/node.hpp"

namespace tarnvik::tools::screenshot {

enum class Lang : uint8_t { Pt, En, Zh };

struct Context {
    Lang lang = Lang::Pt;
    bool dark = true;
    int width = 1440;
    int height = 900;
};

using ViewFn = std::function<ui::kit::NodePtr(const Context&)>;

struct ViewEntry {
    std::string name;
    std::string description;
    ViewFn build;
};

std::vector<ViewEntry>& views();
const ViewEntry* find_view(const std::string& name);

struct Registrar {
    Registrar(std::string name, std::string description, ViewFn build);
};

}  // namespace tarnvik::tools::screenshot

// The kit's demo view: every element kind and many named styles.
#include "ui/kit/demo/demo.hpp"
#include "registry.hpp"

namespace tarnvik::tools::screenshot {
namespace {

ui::kit::demo::Lang demo_lang(Lang l) {
    return l == Lang::En   ? ui::kit::demo::Lang::En
           : l == Lang::Zh ? ui::kit::demo::Lang::Zh
                           : ui::kit::demo::Lang::Pt;
}

const Registrar kDemo{"demo", "the view kit's demo: every element kind, a dozen named styles",
                      [](const Context& c) {
                          auto state = ui::kit::demo::demo_state(demo_lang(c.lang), c.dark);
                          return ui::kit::demo::demo_view(state).node();
                      }};

}  // namespace
}  // namespace tarnvik::tools::screenshot

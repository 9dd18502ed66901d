#pragma once
// The toolkit's theme: a name and a base palette of five colours, from which the kit derives
// its extended palette (strong and weak variants, and whether the theme is dark). Styles
// read the darkness flag to choose their values; stock looks read the extended palette.
#include <memory>
#include <string>

#include "ui/kit/color.hpp"

namespace tarnvik::ui::kit {

struct BasePalette {
    Color background;
    Color text;
    Color primary;
    Color success;
    Color danger;
    bool operator==(const BasePalette&) const = default;
};

struct ColorPair {
    Color color;
    Color text;
};

struct ColorFamily {
    ColorPair base, weak, strong;
};

struct ExtendedPalette {
    bool is_dark = true;
    ColorFamily background, primary, success, danger;
};

class Theme {
  public:
    Theme(std::string name, BasePalette palette);

    const std::string& name() const { return name_; }
    const BasePalette& palette() const { return palette_; }
    const ExtendedPalette& extended() const { return extended_; }
    bool is_dark() const { return extended_.is_dark; }

  private:
    std::string name_;
    BasePalette palette_;
    ExtendedPalette extended_;
};

using ThemeRef = std::shared_ptr<const Theme>;

// The derivation rule, exposed for tests: dark when the background's relative luminance
// is below one half.
ExtendedPalette derive_extended_palette(const BasePalette& p);

}  // namespace tarnvik::ui::kit

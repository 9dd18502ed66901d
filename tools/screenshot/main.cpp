// tarnvik_screenshot: renders a registered view offscreen into a PNG.
//
//   tarnvik_screenshot --view demo --lang zh --theme light --size 1440x900 --out demo.png
//   tarnvik_screenshot --list
#include <QApplication>
#include <QImage>
#include <cstdio>
#include <cstring>
#include <string>

#include "envstore/envstore.hpp"
#include "registry.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/kit/qt/host.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/theme/palette.hpp"

using namespace tarnvik;
using tools::screenshot::Context;
using tools::screenshot::Lang;

namespace {
// Exit code 2 marks bad arguments, apart from 1 for a failed write. The text goes to stderr,
// leaving stdout for the results.
int usage() {
    std::fprintf(
        stderr,
        "usage: tarnvik_screenshot --view NAME [--lang pt|en|zh] [--theme dark|light] [--size WxH] "
        "[--scale S] --out FILE.png\n       tarnvik_screenshot --list\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    std::string view = "demo", out, lang = "pt", theme_name = "dark";
    int width = 1440, height = 900;
    double scale = 1.0;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves `i` past the value so it is not parsed as an option. A missing value becomes an
        // empty string, which the later checks reject: an empty --out or --lang fails directly,
        // and an empty --scale parses as 0.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--view")
            view = next();
        else if (a == "--out")
            out = next();
        else if (a == "--lang")
            lang = next();
        else if (a == "--theme")
            theme_name = next();
        else if (a == "--scale")
            scale = std::atof(next().c_str());
        else if (a == "--size") {
            if (std::sscanf(next().c_str(), "%dx%d", &width, &height) != 2) return usage();
        } else if (a == "--list")
            list = true;
        else
            return usage();
    }
    // Answered before the other checks and before Qt starts, so --list needs neither --out nor a
    // display.
    if (list) {
        for (const auto& v : tools::screenshot::views())
            std::printf("%s\t%s\n", v.name.c_str(), v.description.c_str());
        return 0;
    }
    const auto* entry = tools::screenshot::find_view(view);
    if (!entry || out.empty() || width <= 0 || height <= 0 || scale <= 0) return usage();
    if (lang != "pt" && lang != "en" && lang != "zh") return usage();
    if (theme_name != "dark" && theme_name != "light") return usage();

    // Offscreen unless the caller chose a platform.
    envstore::set_if_unset("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::fonts::load_embedded_fonts();
    // The name is passed with its length, so it need not end in a null character.
    QFont base(QString::fromLatin1(ui::fonts::kInter.data(),
                                   static_cast<qsizetype>(ui::fonts::kInter.size())));
    // A pixel size keeps the text independent of the screen's DPI.
    base.setPixelSize(16);
    QApplication::setFont(base);

    Context ctx;
    // Pt is the fallback, but other spellings were already turned away above.
    ctx.lang = lang == "en" ? Lang::En : lang == "zh" ? Lang::Zh : Lang::Pt;
    ctx.dark = theme_name == "dark";
    ctx.width = width;
    ctx.height = height;
    ui::kit::qt::Host host(ui::theme::build_app_theme(ctx.dark));
    host.render(entry->build(ctx));
    QImage img = ui::kit::qt::grab(host, width, height, scale);
    // save() reports failure by returning false, for example when the folder does not exist. The
    // path is printed only after a successful write.
    if (!img.save(QString::fromStdString(out), "PNG")) {
        std::fprintf(stderr, "could not write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

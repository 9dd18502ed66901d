#include "desktop/run.hpp"

#include <cstdio>

#include <QApplication>
#include <QMainWindow>

namespace tarnvik::desktop {

Status run() {
    int argc = 1;
    char name[] = "tarnvik";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QMainWindow w;
    w.setWindowTitle(QString::fromUtf8("Tarnvik — Conselho"));
    w.resize(1440, 900);
    w.show();
    app.exec();
    return Ok();
}

int process_entry() {
    auto r = run();
    if (!r) {
        std::fprintf(stderr, "Error: %s\n", r.error().text().c_str());
        return 1;
    }
    return 0;
}

}  // namespace tarnvik::desktop

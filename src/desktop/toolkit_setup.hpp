#pragma once
// The window start-up opens (Qt side of gui_start). A placeholder for the application shell:
// an empty window with the application's window settings, holding the pool while it is open.
#include <QMainWindow>

#include "db/pool.hpp"
#include "desktop/gui_start.hpp"

namespace tarnvik::desktop {

class StartWindow final : public QMainWindow {
  public:
    explicit StartWindow(db::DbPool pool);

  private:
    db::DbPool pool_;
};

// The application identifier as the desktop file name (the app id on Wayland); called
// before the application object exists.
void set_application_identity();

// The default text: the toolkit's sans-serif face at 16 pixels, antialiased.
void apply_default_font();

}  // namespace tarnvik::desktop

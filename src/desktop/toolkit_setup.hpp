#pragma once
// The Qt side of gui_start: what the toolkit is given before the application shell's window
// opens.
namespace tarnvik::desktop {

// The application identifier as the desktop file name (the app id on Wayland); called
// before the application object exists.
void set_application_identity();

// The default text: the toolkit's sans-serif face at 16 pixels, antialiased.
void apply_default_font();

}  // namespace tarnvik::desktop

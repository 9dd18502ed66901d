#pragma once
// Painting appearance records with QPainter: rounded rectangles with per-corner radii (999
// gives pill ends), colour or gradient backgrounds, inset borders, and shadows rendered
// once per shape into a cached, blurred image.
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include "ui/kit/appearance.hpp"
#include "ui/kit/node.hpp"

class QWidget;

namespace tarnvik::ui::kit::qt {

QColor to_qcolor(const Color& c);
// The family, weight and pixel size of a kit font (size 0: the application's default).
QFont to_qfont(const Font& f, float size, const QFont& base);

// A rounded rectangle; each radius is clamped to half the shorter side.
QPainterPath rounded_path(const QRectF& r, const Radius& radius);

// The brush of a background over `r`: a colour, or a linear gradient whose angle 0 runs
// from the bottom edge up and pi/2 from left to right.
QBrush background_brush(const Background& bg, const QRectF& r);
bool has_background(const Background& bg);

// Background, then the border inset by half its width.
void paint_box(QPainter& p, const QRectF& r, const Background& bg, const Border& border);

// The ring that marks the control holding the keyboard focus: 2 px of `color` just inside
// `r`, following its corners.
void paint_focus_ring(QPainter& p, const QRectF& r, const Radius& radius, const Color& color);

// A shape's shadow as it falls around `r` (in the painter's coordinates).
void paint_shadow(QPainter& p, const QRectF& r, const Radius& radius, const Shadow& shadow);

// How far a shadow reaches outside its shape.
QMarginsF shadow_extent(const Shadow& shadow);

// Sets the widget's cursor for what the pointer would do there (Idle clears it).
void set_interaction_cursor(QWidget& w, Interaction interaction);

}  // namespace tarnvik::ui::kit::qt

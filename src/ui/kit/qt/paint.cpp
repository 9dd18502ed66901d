/*
 * Turns the kit's colors, fonts, backgrounds, borders and shadows into Qt painting calls. Boxes,
 * focus rings and shadows all take their outline from rounded_path, so corners line up between
 * them. A shadow is drawn from a bitmap: the first request for a given size, blur, radii and color
 * renders and blurs a mask, and later ones reuse the image from a process-wide cache. Position and
 * offset matter only when the image is drawn, so moving a box costs no new blur.
 */
#include "ui/kit/qt/paint.hpp"

#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <list>
#include <vector>

namespace tarnvik::ui::kit::qt {

QColor to_qcolor(const Color& c) {
    return QColor::fromRgbF(std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f),
                            std::clamp(c.b, 0.0f, 1.0f), std::clamp(c.a, 0.0f, 1.0f));
}

// `base` supplies what `f` leaves open: an empty family keeps its family and a size of 0 or less
// keeps its size. Weight and italic are overwritten in every case.
QFont to_qfont(const Font& f, float size, const QFont& base) {
    QFont q = base;
    if (!f.family.empty())
        q.setFamilies(
            {QString::fromUtf8(f.family.data(), static_cast<qsizetype>(f.family.size()))});
    q.setWeight(static_cast<QFont::Weight>(static_cast<int>(f.weight)));
    q.setItalic(f.italic);
    // A small size such as 0.3 rounds to 0, which Qt rejects as a pixel size, hence the floor of
    // 1.
    if (size > 0) q.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    return q;
}

QPainterPath rounded_path(const QRectF& r, const Radius& radius) {
    // No radius may exceed half the shorter side, or neighboring arcs would overlap: a 40x20 box
    // with radius 16 gets 10.
    float limit = static_cast<float>(std::min(r.width(), r.height()) / 2);
    auto cl = [&](float v) { return std::clamp(v, 0.0f, std::max(0.0f, limit)); };
    qreal tl = cl(radius.top_left), tr = cl(radius.top_right), br = cl(radius.bottom_right),
          bl = cl(radius.bottom_left);
    QPainterPath path;
    if (tl == 0 && tr == 0 && br == 0 && bl == 0) {
        path.addRect(r);
        return path;
    }
    // The outline runs clockwise from the end of the top left corner. Qt measures arc angles
    // counterclockwise, so each corner sweeps by -90 inside a square of twice its radius.
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    if (tr > 0) path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    if (br > 0) path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    if (bl > 0) path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    if (tl > 0) path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

// A fully transparent color counts as no background; a gradient counts as one whatever the alpha
// of its stops.
bool has_background(const Background& bg) {
    if (std::holds_alternative<std::monostate>(bg)) return false;
    if (const auto* c = std::get_if<Color>(&bg)) return c->a > 0;
    return true;
}

QBrush background_brush(const Background& bg, const QRectF& r) {
    if (const auto* c = std::get_if<Color>(&bg)) return QBrush(to_qcolor(*c));
    if (const auto* g = std::get_if<LinearGradient>(&bg)) {
        // Angle 0 points up and grows clockwise, while cos and sin here start at the right with y
        // downward, hence the quarter turn.
        double angle = static_cast<double>(g->angle()) - M_PI / 2;
        double dx = std::cos(angle), dy = std::sin(angle);
        // The line runs from the center until it meets the nearer pair of edges' projection along
        // its direction: at a quarter turn in a 100x40 box the reach is 50, so it spans left edge
        // to right edge. Pixels beyond its ends take the end stops' colors.
        double reach = std::max(std::abs(dx * r.width() / 2), std::abs(dy * r.height() / 2));
        QPointF c = r.center();
        QLinearGradient lg(c - QPointF(dx, dy) * reach, c + QPointF(dx, dy) * reach);
        for (int i = 0; i < g->stop_count(); ++i)
            lg.setColorAt(g->stop(i).offset, to_qcolor(g->stop(i).color));
        return QBrush(lg);
    }
    return QBrush(Qt::NoBrush);
}

void paint_box(QPainter& p, const QRectF& r, const Background& bg, const Border& border) {
    if (r.width() <= 0 || r.height() <= 0) return;
    p.setRenderHint(QPainter::Antialiasing, true);
    if (has_background(bg)) p.fillPath(rounded_path(r, border.radius), background_brush(bg, r));
    if (border.width > 0 && border.color.a > 0) {
        // A stroke is centered on its path, so the path moves in by half the width to keep the
        // border inside `r`. The radii shrink equally: width 2 and radius 8 stroke a path of
        // radius 7, whose outer edge has radius 8 again.
        qreal h = border.width / 2.0;
        QRectF inner = r.adjusted(h, h, -h, -h);
        Radius rad = border.radius;
        auto shrink = [h](float v) { return std::max(0.0f, v - static_cast<float>(h)); };
        rad = Radius(shrink(rad.top_left), shrink(rad.top_right), shrink(rad.bottom_right),
                     shrink(rad.bottom_left));
        QPen pen(to_qcolor(border.color), border.width);
        pen.setJoinStyle(Qt::MiterJoin);
        p.strokePath(rounded_path(inner, rad), pen);
    }
}

void paint_focus_ring(QPainter& p, const QRectF& r, const Radius& radius, const Color& color) {
    // The ring takes 2 pixels on each side, so a box of 4 or less would have no interior left.
    if (r.width() <= 4 || r.height() <= 4) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(to_qcolor(color), 2.0));
    auto shrink = [](float v) { return std::max(0.0f, v - 1.0f); };
    Radius inner(shrink(radius.top_left), shrink(radius.top_right), shrink(radius.bottom_right),
                 shrink(radius.bottom_left));
    p.drawPath(rounded_path(r.adjusted(1, 1, -1, -1), inner));
    p.restore();
}

namespace {

// Three box blurs approximate a Gaussian of the given radius, on the alpha channel only.
void box_blur_alpha(std::vector<uint8_t>& a, int w, int h, int radius) {
    if (radius <= 0) return;
    std::vector<uint8_t> tmp(a.size());
    // One pass averages each line with a running sum, so its cost doesn't grow with the radius.
    // Pixels outside count as 0 but the divisor stays the full window, which fades the edges: with
    // radius 1, the row 0, 255, 0 becomes 85, 85, 85.
    auto pass = [&](std::vector<uint8_t>& src, std::vector<uint8_t>& dst, bool horizontal) {
        int n = horizontal ? w : h, lines = horizontal ? h : w;
        int win = 2 * radius + 1;
        for (int l = 0; l < lines; ++l) {
            auto at = [&](int i) -> uint8_t& {
                return horizontal ? src[static_cast<size_t>(l * w + i)]
                                  : src[static_cast<size_t>(i * w + l)];
            };
            auto out = [&](int i) -> uint8_t& {
                return horizontal ? dst[static_cast<size_t>(l * w + i)]
                                  : dst[static_cast<size_t>(i * w + l)];
            };
            int sum = 0;
            for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < n) ? at(i) : 0;
            for (int i = 0; i < n; ++i) {
                out(i) = static_cast<uint8_t>(sum / win);
                int add = i + radius + 1, sub = i - radius;
                sum += (add < n ? at(add) : 0) - (sub >= 0 ? at(sub) : 0);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        // Each round goes through `tmp` and back, so the result ends up in `a`.
        pass(a, tmp, true);
        pass(tmp, a, false);
    }
}

// Everything that decides a shadow bitmap's pixels. A new input to render_shadow must be added
// here and to the comparison, or the cache would return a wrong image.
struct ShadowKey {
    int w, h, blur;
    float tl, tr, br, bl;
    QRgb color;
    bool operator==(const ShadowKey& o) const {
        return w == o.w && h == o.h && blur == o.blur && tl == o.tl && tr == o.tr && br == o.br &&
               bl == o.bl && color == o.color;
    }
};

// Close radii can share a hash, such as 8.0 and 8.1 for one corner; operator== tells them apart.
size_t qHash(const ShadowKey& k, size_t seed = 0) {
    return ::qHash(k.w, seed) ^ ::qHash(k.h * 31 + k.blur, seed) ^ ::qHash(k.color, seed) ^
           ::qHash(static_cast<int>(k.tl * 4 + k.tr * 8 + k.br * 16 + k.bl * 32), seed);
}

// `order` holds each key of `images` once, oldest insertion first, so both must change together.
struct ShadowCache {
    static constexpr qsizetype kMax = 256;
    QHash<ShadowKey, QImage> images;
    std::list<ShadowKey> order;
};

ShadowCache& cache() {
    static ShadowCache c;
    return c;
}

QImage render_shadow(const ShadowKey& k) {
    // The padding leaves room for the blur to spread: blur 8 gives passes of radius 4, which reach
    // 12 pixels, within a padding of 16.
    int pad = k.blur * 2;
    int W = k.w + 2 * pad, H = k.h + 2 * pad;
    QImage mask(W, H, QImage::Format_Alpha8);
    mask.fill(0);
    {
        // The inner scope ends the painter before the mask's pixels are read.
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.fillPath(rounded_path(QRectF(pad, pad, k.w, k.h), Radius(k.tl, k.tr, k.br, k.bl)),
                   QColor(0, 0, 0, 255));
    }
    std::vector<uint8_t> a(static_cast<size_t>(W) * static_cast<size_t>(H));
    for (int y = 0; y < H; ++y)
        std::copy_n(mask.constScanLine(y), W, a.begin() + static_cast<ptrdiff_t>(y) * W);
    // A CSS-like blur radius b spreads about b/2 as a Gaussian sigma; three box passes of
    // radius r give sigma ~ r.
    box_blur_alpha(a, W, H, std::max(1, k.blur / 2));
    QImage out(W, H, QImage::Format_ARGB32_Premultiplied);
    QColor c = QColor::fromRgba(k.color);
    for (int y = 0; y < H; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < W; ++x) {
            int alpha = a[static_cast<size_t>(y * W + x)] * c.alpha() / 255;
            line[x] = qPremultiply(qRgba(c.red(), c.green(), c.blue(), alpha));
        }
    }
    return out;
}

}  // namespace

// How far the shadow reaches past each edge, matching the padding in render_shadow. Blur 8 with
// offset (0, 4) gives left 16, top 12, right 16, bottom 20; a large offset can make a margin
// negative.
QMarginsF shadow_extent(const Shadow& s) {
    if (!s.visible()) return {};
    qreal b = 2.0 * std::ceil(s.blur_radius);
    return QMarginsF(b - s.offset.x, b - s.offset.y, b + s.offset.x, b + s.offset.y);
}

void paint_shadow(QPainter& p, const QRectF& r, const Radius& radius, const Shadow& s) {
    if (!s.visible() || r.width() < 1 || r.height() < 1) return;
    ShadowKey k{static_cast<int>(std::lround(r.width())),
                static_cast<int>(std::lround(r.height())),
                static_cast<int>(std::ceil(s.blur_radius)),
                radius.top_left,
                radius.top_right,
                radius.bottom_right,
                radius.bottom_left,
                to_qcolor(s.color).rgba()};
    auto& c = cache();
    auto it = c.images.find(k);
    if (it == c.images.end()) {
        // Makes room before inserting, so `it` isn't invalidated by the removal. The oldest
        // insertion goes first, since a hit doesn't renew its key.
        if (c.images.size() >= ShadowCache::kMax) {
            c.images.remove(c.order.front());
            c.order.pop_front();
        }
        it = c.images.insert(k, render_shadow(k));
        c.order.push_back(k);
    }
    int pad = k.blur * 2;
    // The image includes its padding, so it starts that much earlier: a box at (50, 50) with blur
    // 8 and offset (0, 4) draws it at (34, 38).
    p.drawImage(QPointF(r.x() + s.offset.x - pad, r.y() + s.offset.y - pad), *it);
}

void set_interaction_cursor(QWidget& w, Interaction interaction) {
    switch (interaction) {
        case Interaction::Pointer:
            w.setCursor(Qt::PointingHandCursor);
            break;
        case Interaction::Grab:
            w.setCursor(Qt::OpenHandCursor);
            break;
        case Interaction::Grabbing:
            w.setCursor(Qt::ClosedHandCursor);
            break;
        case Interaction::Text:
            w.setCursor(Qt::IBeamCursor);
            break;
        case Interaction::ResizeHorizontal:
            w.setCursor(Qt::SplitHCursor);
            break;
        case Interaction::ResizeVertical:
            w.setCursor(Qt::SplitVCursor);
            break;
        case Interaction::NotAllowed:
            w.setCursor(Qt::ForbiddenCursor);
            break;
        case Interaction::Idle:
            // Without a cursor of its own the widget shows its parent's.
            w.unsetCursor();
            break;
    }
}

}  // namespace tarnvik::ui::kit::qt

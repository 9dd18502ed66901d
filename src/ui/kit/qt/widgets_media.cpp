// Canvas, image and SVG icon widgets.
#include <QMouseEvent>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ui/kit/qt/paint.hpp"
#include "ui/kit/qt/widgets.hpp"
#include "ui/kit/qt/widgets_virtual.hpp"

namespace tarnvik::ui::kit::qt {

namespace {

// Premultiplied pixels: each 8-bit channel of `x` scaled by `a` / 255, two channels at a
// time, rounded.
inline uint32_t scale_pixel(uint32_t x, uint32_t a) {
    // The mask leaves an empty byte above each of the two channels, and 255 * 255 = 65025 still
    // fits in those 16 bits, so one multiplication scales both without touching each other.
    uint32_t rb = (x & 0xff00ffu) * a;
    // Divides by 255 with shifts: adding the value's own high byte and a half before the shift
    // corrects the division by 256. Channel 200 at 128 gives 25600 + 100 + 128 = 25828, and 25828
    // / 256 is 100.
    rb = ((rb + ((rb >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    uint32_t ag = ((x >> 8) & 0xff00ffu) * a;
    // Alpha and green were moved down for the multiplication and their results already lie in the
    // upper bytes, so masking takes the place of the last shift.
    ag = (ag + ((ag >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return ag | rb;
}

// `src` over `dst`, both premultiplied.
inline uint32_t over(uint32_t src, uint32_t dst) {
    // A plain addition is enough: premultiplied channels are at most the alpha, and what is left
    // of `dst` is at most 255 minus that alpha, so no channel can overflow into the next.
    return src + scale_pixel(dst, 255u - (src >> 24));
}

// One premultiplied colour over `n` pixels.
void blend_span(uint32_t* px, int n, uint32_t src) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // The colour is spread over 16-bit lanes, two pixels to a register, to match the unpacked
    // destination in the loop.
    const __m128i s16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(src)), zero);
    const __m128i inv = _mm_set1_epi16(static_cast<short>(255u - (src >> 24)));
    const __m128i round = _mm_set1_epi16(128);
    const auto scale = [&](__m128i d) {  // d * inv / 255, rounded, in 16-bit lanes
        // The largest sum is 255 * 255 + 128 = 65153, which fits an unsigned 16-bit lane, so the
        // low half of the product is the whole product.
        __m128i t = _mm_add_epi16(_mm_mullo_epi16(d, inv), round);
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
    for (; i + 4 <= n; i += 4) {
        // A span may start at any pixel of a row, so loads and stores must not assume 16-byte
        // alignment.
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i));
        const __m128i lo = _mm_add_epi16(scale(_mm_unpacklo_epi8(d, zero)), s16);
        const __m128i hi = _mm_add_epi16(scale(_mm_unpackhi_epi8(d, zero)), s16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i), _mm_packus_epi16(lo, hi));
    }
#endif
    // Takes what the blocks of four leave over, or the whole span without SSE2: of 10 pixels, 8 go
    // through the loop above and 2 through here.
    for (; i < n; ++i) px[i] = over(src, px[i]);
}

// Channels are clamped first so that a value out of range cannot spill into its neighbour's bits.
// Full red at alpha 0.5 gives 127.5, rounded to 128, in both the alpha and the red byte.
uint32_t premultiplied(const Color& c) {
    const float a = std::clamp(c.a, 0.0f, 1.0f);
    const auto ch = [a](float v) {
        return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * a * 255.0f));
    };
    return (static_cast<uint32_t>(std::lround(a * 255.0f)) << 24) | (ch(c.r) << 16) |
           (ch(c.g) << 8) | ch(c.b);
}

// The image a painter draws straight into, when plain pixel writes give what the painter
// would: an unscaled premultiplied image, no clip, plain source-over at full opacity.
QImage* direct_target(QPainter& p) {
    QPaintDevice* d = p.device();
    // The device type has to be known before the cast below. A null result sends the caller to the
    // ordinary painter calls.
    if (!d || d->devType() != QInternal::Image) return nullptr;
    auto* img = static_cast<QImage*>(d);
    // The ratio test matters for canvases on scaled screens: rasterise() sets the ratio on its
    // image, so these take the painter route, where Qt does the scaling.
    if (img->format() != QImage::Format_ARGB32_Premultiplied || img->devicePixelRatio() != 1.0 ||
        !p.transform().isIdentity() || p.hasClipping() || p.opacity() != 1.0 ||
        p.compositionMode() != QPainter::CompositionMode_SourceOver)
        return nullptr;
    return img;
}

// Small solid discs go straight into the image: Qt turns every antialiased ellipse into a
// path and rasterises that, which costs far more than the few hundred pixels a map node
// covers. Coverage is the pixel centre's distance inside the edge, clamped to one pixel.
bool fits_disc(float radius) {
    // The lower limit keeps r - 0.5 positive, because blend_disc() squares it to find the solid
    // core. A radius that is not a number fails the comparison and goes to the painter.
    return radius >= 1.5f && radius <= 48.0f;
}

// Floor and ceiling of values well inside the int range, without a library call.
inline int floor_int(float v) {
    // The cast cuts towards zero, which is one too high for negative fractions: -1.5 becomes -1,
    // is found to be greater than the value, and is lowered to -2.
    const int i = static_cast<int>(v);
    return static_cast<float>(i) > v ? i - 1 : i;
}
inline int ceil_int(float v) {
    const int i = static_cast<int>(v);
    return static_cast<float>(i) < v ? i + 1 : i;
}
// Of a value that is never negative.
inline float root(float v) {
#if defined(__SSE2__)
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(v)));
#else
    return std::sqrt(v);
#endif
}

// Works row by row: soft pixels at the left edge, a solid run, soft pixels at the right. For r = 3
// and c.x = 10.5, a row through the centre spans pixels 7 to 13; 8 to 12 are solid, and 7 and 13
// lie 3 from the centre and are covered 3.5 - 3 = 0.5, which adds up to the diameter of 6.
void blend_disc(QImage& img, Point c, float r, const Color& colour) {
    const int w = img.width(), h = img.height();
    const float reach = r + 1.0f;
    // Written as a negated "all true" so that a coordinate that is not a number, for which each
    // comparison fails, also returns. It keeps the centre near the image as well, so the
    // conversions to int below stay in range.
    if (!(c.x + reach >= 0.0f && c.y + reach >= 0.0f && c.x - reach <= static_cast<float>(w) &&
          c.y - reach <= static_cast<float>(h)))
        return;  // off the image, or not a number
    const uint32_t src = premultiplied(colour);
    if (src == 0) return;
    // Squared, so that a row can be sorted out from dy2 alone and roots are taken just for the
    // rows that need them.
    const float inner = (r - 0.5f) * (r - 0.5f);
    const float outer = (r + 0.5f) * (r + 0.5f);
    const auto edge = [&](uint32_t* row, int x, float dy2) {
        const float dx = static_cast<float>(x) + 0.5f - c.x;
        const float cover = std::clamp(r + 0.5f - root(dx * dx + dy2), 0.0f, 1.0f);
        const auto a = static_cast<uint32_t>(cover * 255.0f + 0.5f);
        // The premultiplied colour is scaled as a whole, alpha included, and then blended like any
        // other source. A coverage that rounds to zero leaves the pixel alone.
        if (a != 0) row[x] = over(scale_pixel(src, a), row[x]);
    };
    const int y0 = std::max(0, floor_int(c.y - r - 0.5f));
    const int y1 = std::min(h - 1, ceil_int(c.y + r + 0.5f));
    uchar* bits = img.bits();  // once: every scanLine() call would check for sharing
    const auto stride = static_cast<size_t>(img.bytesPerLine());
    for (int y = y0; y <= y1; ++y) {
        const float dy = static_cast<float>(y) + 0.5f - c.y;
        const float dy2 = dy * dy;
        // The top and bottom rows are rounded outwards and may miss the disc; skipping them also
        // keeps the value under the root below positive.
        if (dy2 >= outer) continue;
        auto* row = reinterpret_cast<uint32_t*>(bits + static_cast<size_t>(y) * stride);
        // The pixels whose centre lies inside the outer edge; those inside the inner edge
        // are wholly covered.
        const float half_out = root(outer - dy2);
        const int xo0 = std::max(0, floor_int(c.x - 0.5f - half_out) + 1);
        const int xo1 = std::min(w - 1, ceil_int(c.x - 0.5f + half_out) - 1);
        // Starts as an empty run, first after last, and stays so for rows that pass above or below
        // the solid core.
        int xi0 = xo1 + 1, xi1 = xo1;
        if (dy2 <= inner) {
            const float half_in = root(inner - dy2);
            xi0 = std::max(xo0, ceil_int(c.x - 0.5f - half_in));
            xi1 = std::min(xo1, floor_int(c.x - 0.5f + half_in));
        }
        if (xi0 > xi1) {
            for (int x = xo0; x <= xo1; ++x) edge(row, x, dy2);
            continue;
        }
        for (int x = xo0; x < xi0; ++x) edge(row, x, dy2);
        blend_span(row + xi0, xi1 - xi0 + 1, src);
        for (int x = xi1 + 1; x <= xo1; ++x) edge(row, x, dy2);
    }
}

// Thin segments that share one colour blend the same in any order, so a run of them is
// painted as one layer: each segment (antialiased, two pixels across its minor axis) lowers
// a per-pixel transparency, and the layer goes onto the image in one draw. Thousands of
// segments then cost a few arithmetic steps per pixel instead of a span call each.
class LineLayer {
  public:
    // Whether `l` can join a layer on this painter: thin pens without any scaling.
    static bool fits(const QPainter& p, const canvas_cmd::Lines& l) {
        // With no scaling, one unit of the geometry is one pixel of the layer, which add() and the
        // direct path in paint() rely on.
        return l.stroke.width <= 1.0f && p.transform().isIdentity() &&
               p.device()->devicePixelRatio() == 1.0;
    }
    // Alpha is left out on purpose: add() works each command's alpha into the coverage, so lines
    // that differ in nothing but alpha can share a layer.
    static bool same_colour(const Color& a, const Color& b) {
        return a.r == b.r && a.g == b.g && a.b == b.b;
    }
    // Prepares an empty layer. With an unchanged size just the box touched last time is wiped,
    // which is why the old box has to be read before it is reset below.
    void begin(int w, int h) {
        if (w != w_ || h != h_) {
            w_ = w;
            h_ = h;
            clear_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), kClear);
        } else {
            for (int y = y0_; y <= y1_; ++y) reset_row(y);
        }
        // An inverted box stands for "nothing touched": the first touch() replaces all four sides,
        // and paint() returns early while it is still inverted.
        x0_ = w_;
        y0_ = h_;
        x1_ = -1;
        y1_ = -1;
    }
    void add(const canvas_cmd::Lines& l) {
        const float a = std::clamp(l.stroke.color.a, 0.0f, 1.0f);
        // Points come in pairs, and a last one without a partner is ignored. The half pixel moves
        // pixel centres onto whole numbers, as segment() expects: x = 10.5 becomes 10.
        for (size_t i = 0; i + 1 < l.ends.size(); i += 2)
            segment(l.ends[i].x - 0.5f, l.ends[i].y - 0.5f, l.ends[i + 1].x - 0.5f,
                    l.ends[i + 1].y - 0.5f, a);
    }
    void paint(QPainter& p, const Color& c) {
        if (x1_ < x0_) return;
        // The image has to have the layer's size, since the same x and y index both.
        if (QImage* target = direct_target(p);
            target && target->width() == w_ && target->height() == h_) {
            // Opaque on purpose: the alpha is already in the coverage and would otherwise count
            // twice.
            const uint32_t src = premultiplied(Color{c.r, c.g, c.b, 1.0f});
            for (int y = y0_; y <= y1_; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(target->scanLine(y));
                const uint16_t* t = row_of(y);
                for (int x = x0_; x <= x1_; ++x) {
                    const uint32_t a = cover8(t[x]);
                    if (a != 0) row[x] = over(scale_pixel(src, a), row[x]);
                }
            }
            return;
        }
        // The route for painters that direct_target() turns down: the layer becomes an image of
        // its own and the painter does the blending.
        if (img_.width() != w_ || img_.height() != h_)
            img_ = QImage(w_, h_, QImage::Format_ARGB32_Premultiplied);
        QImage& img = img_;
        if (img.isNull()) return;
        const float r = std::clamp(c.r, 0.0f, 1.0f) * 255.0f,
                    g = std::clamp(c.g, 0.0f, 1.0f) * 255.0f,
                    b = std::clamp(c.b, 0.0f, 1.0f) * 255.0f;
        // Goes over the whole image and not just the touched box, because img_ still holds the
        // pixels of the layer before.
        for (int y = 0; y < h_; ++y) {
            auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
            const uint16_t* t = row_of(y);
            for (int x = 0; x < w_; ++x) {
                const float cover = static_cast<float>(cover8(t[x])) / 255.0f;
                row[x] = cover <= 0.0f ? 0u
                                       : qRgba(qRound(r * cover), qRound(g * cover),
                                               qRound(b * cover), qRound(255.0f * cover));
            }
        }
        p.drawImage(QPointF(0, 0), img);
    }

  private:
    // A pixel starts with everything below it showing, and each segment multiplies that share
    // down.
    static constexpr uint16_t kClear = 65535;
    // How much of the layer's colour covers a pixel, 0 to 255.
    static uint32_t cover8(uint16_t shown) { return (kClear - shown + 128u) / 257u; }
    // `shown` lowered by a coverage `c` in 0..65535.
    static void lower(uint16_t& shown, uint32_t c) {
        // Both factors are at most 65535, so the product and the rounding terms fit in 32 bits.
        // Two half-covering segments take a pixel from 65535 to 32767 and then 16383, which
        // cover8() reads as 191 of 255, three quarters.
        const uint32_t t = shown * (65535u - c);
        shown = static_cast<uint16_t>((t + (t >> 16) + 32768u) >> 16);
    }
    uint16_t* row_of(int y) {
        return clear_.data() + static_cast<size_t>(y) * static_cast<size_t>(w_);
    }
    // Only the rows and columns a frame touched are cleared for the next one.
    void reset_row(int y) {
        if (x1_ < x0_) return;
        std::fill(row_of(y) + x0_, row_of(y) + x1_ + 1, kClear);
    }
    void touch(int x0, int y0, int x1, int y1) {
        x0_ = std::min(x0_, x0);
        y0_ = std::min(y0_, y0);
        x1_ = std::max(x1_, x1);
        y1_ = std::max(y1_, y1);
    }
    // Pixel centres sit on whole coordinates here. Walks the major axis and shares `a`
    // between the two pixels across it.
    void segment(float x0, float y0, float x1, float y1, float a) {
        // Infinite or undefined ends have no pixel position, and converting them to int further
        // down would be undefined.
        if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
            return;
        const bool steep = std::fabs(y1 - y0) > std::fabs(x1 - x0);
        // After these two swaps x is the major axis and grows from start to end, so a single loop
        // handles each direction. `steep` is needed later to turn the coordinates back.
        if (steep) {
            std::swap(x0, y0);
            std::swap(x1, y1);
        }
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const int major = steep ? h_ : w_, minor = steep ? w_ : h_;
        // The ends are rounded to whole pixels and cut to the image before the conversion to int,
        // so a segment reaching far outside costs no steps there.
        const float from_f = std::max(std::round(x0), 0.0f);
        const float to_f = std::min(std::round(x1), static_cast<float>(major - 1));
        if (!(from_f <= to_f) || minor < 1) return;
        const float dx = x1 - x0;
        // A segment of no length gets a slope of zero, draws a single dot and avoids the division.
        const float grad = dx > 0.0f ? (y1 - y0) / dx : 0.0f;
        const int from = static_cast<int>(from_f), to = static_cast<int>(to_f);
        // |grad| <= 1, so across the clipped run the minor coordinate stays in this range.
        const float ya = y0 + grad * (from_f - x0), yb = y0 + grad * (to_f - x0);
        // Minus one is still allowed, because a line just above the image reaches row 0 with its
        // second pixel; for the same reason the upper end has one added.
        const float lo_f = std::max(std::floor(std::min(ya, yb)), -1.0f);
        const float hi_f = std::min(std::floor(std::max(ya, yb)) + 1.0f, static_cast<float>(minor));
        if (!(lo_f <= hi_f) || hi_f < 0.0f || lo_f >= static_cast<float>(minor)) return;
        const int lo = std::max(static_cast<int>(lo_f), 0);
        const int hi = std::min(static_cast<int>(hi_f), minor - 1);
        // The box must take in each pixel the loop can lower: paint() draws nothing outside it,
        // and begin() would leave such pixels dirty for the next layer.
        if (steep)
            touch(lo, from, hi, to);
        else
            touch(from, lo, to, hi);
        // Pointer steps for one pixel along the line and one across it. Swapping them for steep
        // lines lets the loop below ignore the direction.
        const size_t along = steep ? static_cast<size_t>(w_) : 1;
        const size_t across = steep ? 1 : static_cast<size_t>(w_);
        uint16_t* base = clear_.data();
        // The minor coordinate in 16.16 fixed point: within the run it moves at most one
        // pixel a step from a range that meets the image, so it stays small.
        const auto step = static_cast<int64_t>(std::lround(grad * 65536.0f));
        auto yfix = static_cast<int64_t>(std::llround(static_cast<double>(ya) * 65536.0));
        const auto a16 = static_cast<uint32_t>(a * 65535.0f + 0.5f);
        for (int x = from; x <= to; ++x, yfix += step) {
            // The shift rounds down for negative values too, with a fraction that counts up from
            // there: -0.25 is row -1 with 0.75, so row 0 gets three quarters.
            const auto yi = static_cast<int>(yfix >> 16);
            const auto f = static_cast<uint32_t>(yfix & 0xffff);
            // Taking one share from the other makes them add up to exactly a16, so the line keeps
            // an even strength. At 4.25 and full alpha, row 4 gets 49152 and row 5 gets 16383.
            const uint32_t below = (a16 * f) >> 16, above = a16 - below;
            uint16_t* px = base + static_cast<size_t>(x) * along;
            if (yi >= 0 && yi + 1 < minor) {
                uint16_t* at = px + static_cast<size_t>(yi) * across;
                lower(at[0], above);
                lower(at[across], below);
                continue;
            }
            // Near the image's edge one of the two pixels may lie outside, so each is tested by
            // itself.
            if (yi >= 0 && yi < minor) lower(px[static_cast<size_t>(yi) * across], above);
            if (yi + 1 >= 0 && yi + 1 < minor)
                lower(px[static_cast<size_t>(yi + 1) * across], below);
        }
    }
    int w_ = 0, h_ = 0;
    int x0_ = 0, y0_ = 0, x1_ = -1, y1_ = -1;  // the box the current layer touched
    std::vector<uint16_t> clear_;  // per pixel, how much of what is under the layer shows
    QImage img_;                   // kept between frames of one size
};

Qt::PenCapStyle pen_cap(LineCap cap) {
    switch (cap) {
        case LineCap::Round:
            return Qt::RoundCap;
        case LineCap::Butt:
            return Qt::FlatCap;
    }
    return Qt::RoundCap;
}

// Replays the commands in order, so later ones land on earlier ones. Runs of thin lines and small
// solid discs take the fast paths above when they can, and the rest go through the painter.
void paint_geometry(QPainter& p, const Geometry& g) {
    p.setRenderHint(QPainter::Antialiasing, true);
    QRectF all(0, 0, g.size.width, g.size.height);
    auto brush = [&](const Paint& paint, const QRectF& r) {
        if (const auto* c = std::get_if<Color>(&paint)) return QBrush(to_qcolor(*c));
        return background_brush(std::get<LinearGradient>(paint), r);
    };
    std::vector<QLineF> lines;
    // One layer for each thread: its buffers survive from one geometry to the next, and canvases
    // painted on different pool threads need no lock.
    thread_local LineLayer layer;
    const int dev_w = p.device()->width(), dev_h = p.device()->height();
    for (size_t at = 0; at < g.commands.size(); ++at) {
        const auto& cmd = g.commands[at];
        if (const auto* first = std::get_if<canvas_cmd::Lines>(&cmd);
            first && LineLayer::fits(p, *first)) {
            layer.begin(dev_w, dev_h);
            layer.add(*first);
            // Only neighbouring commands are joined, since a shape between two sets of lines has
            // to stay between them. `at` stops on the last one taken, and the loop's own increment
            // moves past it.
            while (at + 1 < g.commands.size()) {
                const auto* next = std::get_if<canvas_cmd::Lines>(&g.commands[at + 1]);
                if (!next || !LineLayer::fits(p, *next) ||
                    !LineLayer::same_colour(next->stroke.color, first->stroke.color))
                    break;
                layer.add(*next);
                ++at;
            }
            layer.paint(p, first->stroke.color);
            continue;
        }
        if (const auto* r = std::get_if<canvas_cmd::FillRect>(&cmd)) {
            QRectF q(r->rect.x, r->rect.y, r->rect.width, r->rect.height);
            p.fillRect(q, brush(r->paint, q));
        } else if (const auto* c = std::get_if<canvas_cmd::FillCircle>(&cmd)) {
            const auto* solid = std::get_if<Color>(&c->paint);
            if (QImage* target = solid && fits_disc(c->radius) ? direct_target(p) : nullptr) {
                blend_disc(*target, c->center, c->radius, *solid);
                continue;
            }
            QRectF q(c->center.x - c->radius, c->center.y - c->radius, 2 * c->radius,
                     2 * c->radius);
            p.setPen(Qt::NoPen);
            // The brush is built over the circle's bounding square, so a gradient runs from edge
            // to edge of the circle.
            p.setBrush(brush(c->paint, q));
            p.drawEllipse(q);
        } else if (const auto* s = std::get_if<canvas_cmd::StrokeCircle>(&cmd)) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(to_qcolor(s->stroke.color), s->stroke.width));
            p.drawEllipse(QPointF(s->center.x, s->center.y), s->radius, s->radius);
        } else if (const auto* l = std::get_if<canvas_cmd::Polyline>(&cmd)) {
            QPolygonF poly;
            for (const auto& pt : l->points) poly << QPointF(pt.x, pt.y);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(to_qcolor(l->stroke.color), l->stroke.width, Qt::SolidLine,
                          pen_cap(l->stroke.cap), Qt::RoundJoin));
            if (l->closed)
                p.drawPolygon(poly);
            else
                p.drawPolyline(poly);
        } else if (const auto* ls = std::get_if<canvas_cmd::Lines>(&cmd)) {
            lines.clear();
            lines.reserve(ls->ends.size() / 2);
            for (size_t i = 0; i + 1 < ls->ends.size(); i += 2)
                lines.emplace_back(ls->ends[i].x, ls->ends[i].y, ls->ends[i + 1].x,
                                   ls->ends[i + 1].y);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(to_qcolor(ls->stroke.color), ls->stroke.width, Qt::SolidLine,
                          pen_cap(ls->stroke.cap), Qt::RoundJoin));
            p.drawLines(lines.data(), static_cast<int>(lines.size()));
        } else if (const auto* t = std::get_if<canvas_cmd::Text>(&cmd)) {
            QFont font = to_qfont(t->text.font, t->text.size, p.font());
            p.setFont(font);
            p.setPen(to_qcolor(t->text.color));
            QFontMetricsF fm(font);
            // The position is the top of the text, while drawText expects the baseline: y = 10
            // with an ascent of 12 draws at 22.
            p.drawText(QPointF(t->text.position.x, t->text.position.y + fm.ascent()),
                       QString::fromStdString(t->text.content));
        }
    }
    (void)all;
}

// Rasterises one geometry into a fresh image. Qt's raster engine splits every fill taller
// than a few dozen lines across its global thread pool when it paints on a thread outside
// that pool, and waits for the pieces: thousands of shapes then cost a hand-off each. Painted
// from a pool thread it fills inline, so a canvas is handed over once per geometry.
// `spare` is an image no longer shown; its memory is drawn into again when it fits, which
// spares the allocator and the page faults of a fresh image every frame.
QImage rasterise(const Geometry& geo, qreal dpr, QImage spare) {
    // Rounded up so that the last, partly covered pixel is kept: a width of 100.5 at a ratio of
    // 1.5 is 150.75, and the image gets 151.
    const QSize size(static_cast<int>(std::ceil(geo.size.width * dpr)),
                     static_cast<int>(std::ceil(geo.size.height * dpr)));
    // The spare must be the sole holder of its pixels, because writing into a shared image makes
    // Qt copy it first and the gain would be lost.
    QImage img = spare.size() == size && spare.isDetached() &&
                         spare.format() == QImage::Format_ARGB32_Premultiplied
                     ? std::move(spare)
                     : QImage(size, QImage::Format_ARGB32_Premultiplied);
    if (img.isNull()) return img;
    // Set before the painter is opened, so that the commands are drawn in logical units and Qt
    // scales them.
    img.setDevicePixelRatio(dpr);
    // Both a reused and a new image hold arbitrary pixels at this point.
    img.fill(Qt::transparent);
    auto paint = [&] {
        QPainter pp(&img);
        paint_geometry(pp, geo);
    };
    QThreadPool* pool = QThreadPool::globalInstance();
    QSemaphore done;
    // The lambda refers to locals of this function, which is fine because acquire() waits until it
    // has finished. If no pool thread is free, tryStart returns false and the painting happens
    // here instead of queueing behind other work.
    if (!pool->contains(QThread::currentThread()) && pool->tryStart([&] {
            paint();
            done.release();
        })) {
        done.acquire();
    } else {
        paint();
    }
    return img;
}

}  // namespace

// --- canvas ---------------------------------------------------------------------------------

CanvasWidget::CanvasWidget(HostImpl& h) : KitView(h) {
    // Moves are wanted without a button held too, so that programs can react to hovering.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    animation_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&animation_, &QTimer::timeout, this, [this] {
        if (!program_) return animation_.stop();
        program_->advance(state_, std::chrono::steady_clock::now());
        update();
        schedule_animation();
    });
}

void CanvasWidget::schedule_animation() {
    // A hidden canvas, a missing program and a program with nothing to animate all end the same
    // way, with the timer stopped.
    auto frame = program_ && isVisible() ? program_->animation_frame(state_) : std::nullopt;
    if (!frame) {
        animation_.stop();
        return;
    }
    // An interval of zero would fire on each turn of the event loop, so at least one millisecond
    // is kept.
    int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, frame->count()));
    // Starting a running timer begins its wait anew. Input events come through here as well, and a
    // steady stream of them could hold off the tick for good if an equal interval were started
    // again.
    if (!animation_.isActive() || animation_.interval() != ms) animation_.start(ms);
}

std::vector<GeometryRef> CanvasWidget::geometry_now() {
    if (!program_) return {};
    Rect bounds{0, 0, static_cast<float>(width()), static_cast<float>(height())};
    return program_->draw(state_, theme(), bounds, cursor_);
}

bool CanvasWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<CanvasProps>();
    QString name = QString::fromStdString(now.accessible_name());
    if (accessibleName() != name) setAccessibleName(name);
    // The same program leaves the drawing alone. The test comes after the accessible name, which
    // may change by itself.
    if (old && program_ == p.program) return false;
    program_ = p.program;
    if (rasters_.empty()) {
        // Not painted yet: the size is not known; the first paint draws.
        update();
        schedule_animation();
        return true;
    }
    // Draw now: a program that returns the geometry it drew before (a cache) needs no
    // repaint at all.
    auto g = geometry_now();
    // Geometries are compared with those behind the current rasters, one by one and in order, so a
    // swap of two layers counts as a change.
    bool same = g.size() == rasters_.size();
    for (size_t i = 0; same && i < g.size(); ++i) same = g[i] == rasters_[i].geometry;
    // Kept for the next paint so that the program does not have to draw twice for one update; the
    // size goes with it because a resize in between makes the geometry unusable.
    pending_ = std::move(g);
    pending_size_ = size();
    if (!same) update();
    schedule_animation();
    return !same;
}

void CanvasWidget::paintEvent(QPaintEvent*) {
    // What apply() prepared is used if the widget still has that size; otherwise the program draws
    // again for the current one.
    std::vector<GeometryRef> g =
        (pending_size_ == size() && !pending_.empty()) ? pending_ : geometry_now();
    pending_.clear();
    qreal dpr = devicePixelRatioF();
    std::vector<Raster> next;
    for (const auto& geo : g) {
        if (!geo) continue;
        auto it = std::find_if(rasters_.begin(), rasters_.end(),
                               [&](const Raster& r) { return r.geometry == geo; });
        if (it != rasters_.end()) {
            // The raster moves to the new list, and its old slot is cleared so that it is neither
            // matched again nor taken as a spare below.
            next.push_back(std::move(*it));
            it->geometry = nullptr;
            continue;
        }
        // The first raster that will not be shown again lends its image.
        auto old = std::find_if(rasters_.begin(), rasters_.end(), [&](const Raster& r) {
            // Geometries further on in `g` count too: an image that is still to be matched must
            // not be given away.
            return r.geometry && std::none_of(g.begin(), g.end(), [&](const GeometryRef& n) {
                       return n == r.geometry;
                   });
        });
        QImage spare;
        if (old != rasters_.end()) {
            spare = std::move(old->image);
            // Marks the slot as used up, so that the next new geometry looks for another spare.
            old->geometry = nullptr;
        }
        next.push_back({geo, rasterise(*geo, dpr, std::move(spare))});
        ++rasterisations_;
    }
    rasters_ = std::move(next);
    QPainter p(this);
    for (const auto& r : rasters_) p.drawImage(QPointF(0, 0), r.image);
}

// Runs one event through the program: the state is updated, a message goes out if there is one,
// and the cursor shape is asked for after the update so that it fits the new state. The result
// says whether the program took the event; the handlers pass it to setAccepted, and an event not
// taken goes on to the parent widget.
bool CanvasWidget::dispatch(const CanvasEvent& ev) {
    if (!program_) return false;
    Rect bounds{0, 0, static_cast<float>(width()), static_cast<float>(height())};
    auto st = program_->update_any(state_, ev, bounds, cursor_);
    if (!st.message.empty()) send(st.message);
    set_interaction_cursor(*this, program_->interaction(state_, bounds, cursor_));
    update();
    schedule_animation();
    return st.captured;
}

namespace {
MouseButton button_of(Qt::MouseButton b) {
    return b == Qt::LeftButton     ? MouseButton::Left
           : b == Qt::RightButton  ? MouseButton::Right
           : b == Qt::MiddleButton ? MouseButton::Middle
                                   : MouseButton::Other;
}
}  // namespace

void CanvasWidget::mousePressEvent(QMouseEvent* e) {
    // Stored before dispatch(), which hands the program the cursor along with the event, so the
    // two agree.
    cursor_ = Point{static_cast<float>(e->position().x()), static_cast<float>(e->position().y())};
    CanvasEvent ev{CanvasEvent::Type::Pressed, button_of(e->button()), *cursor_, {}};
    e->setAccepted(dispatch(ev));
}

void CanvasWidget::mouseReleaseEvent(QMouseEvent* e) {
    cursor_ = Point{static_cast<float>(e->position().x()), static_cast<float>(e->position().y())};
    CanvasEvent ev{CanvasEvent::Type::Released, button_of(e->button()), *cursor_, {}};
    e->setAccepted(dispatch(ev));
}

void CanvasWidget::mouseMoveEvent(QMouseEvent* e) {
    cursor_ = Point{static_cast<float>(e->position().x()), static_cast<float>(e->position().y())};
    // The button is filled in as Left for each move, whether one is held or not, so it says
    // nothing about the mouse here.
    CanvasEvent ev{CanvasEvent::Type::Moved, MouseButton::Left, *cursor_, {}};
    e->setAccepted(dispatch(ev));
}

void CanvasWidget::wheelEvent(QWheelEvent* e) {
    cursor_ = Point{static_cast<float>(e->position().x()), static_cast<float>(e->position().y())};
    CanvasEvent ev{CanvasEvent::Type::Wheel, MouseButton::Other, *cursor_, {}};
    // Touchpads and the like report exact pixels, which are preferred. An ordinary wheel reports
    // angles of 120 a notch, so 240 becomes 2 lines.
    if (!e->pixelDelta().isNull()) {
        ev.wheel = WheelDelta{WheelDelta::Unit::Pixels, static_cast<float>(e->pixelDelta().x()),
                              static_cast<float>(e->pixelDelta().y())};
    } else {
        ev.wheel =
            WheelDelta{WheelDelta::Unit::Lines, static_cast<float>(e->angleDelta().x()) / 120.0f,
                       static_cast<float>(e->angleDelta().y()) / 120.0f};
    }
    e->setAccepted(dispatch(ev));
}

void CanvasWidget::leaveEvent(QEvent*) {
    // Without a cursor position the next drawing can drop its hover effects. The program gets no
    // event for this, just an empty cursor when it draws.
    cursor_.reset();
    update();
}

// --- image ----------------------------------------------------------------------------------

ImageWidget::ImageWidget(HostImpl& h) : KitView(h) {}

bool ImageWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<ImageProps>();
    bool changed = false;
    // Decoding is costly, so it happens when the data object is replaced. Missing data, or bytes
    // Qt cannot decode, leave a null image, which has no size and paints nothing.
    if (p.data != data_) {
        data_ = p.data;
        image_ = data_
                     ? QImage::fromData(data_->bytes.data(), static_cast<int>(data_->bytes.size()))
                     : QImage();
        updateGeometry();
        changed = true;
    }
    if (fit_ != p.fit) {
        fit_ = p.fit;
        changed = true;
    }
    QString name = QString::fromStdString(now.accessible_name());
    if (accessibleName() != name) setAccessibleName(name);
    if (changed) update();
    return changed;
}

QSize ImageWidget::sizeHint() const {
    return image_.isNull() ? QSize(0, 0) : image_.size();
}

void ImageWidget::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF s = image_.size();
    // The starting value is the whole widget, so a fit not handled below stretches the image to
    // fill it.
    QRectF target(rect());
    if (fit_ == ContentFit::Contain || fit_ == ContentFit::Cover) {
        // An image of 200 by 100 in a widget of 100 by 100 becomes 100 by 50 at y = 25 for
        // Contain, and stays 200 by 100 at x = -50 for Cover, where the sides are cut off.
        QSizeF scaled =
            s.scaled(size(), fit_ == ContentFit::Contain ? Qt::KeepAspectRatio
                                                         : Qt::KeepAspectRatioByExpanding);
        target = QRectF(QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2),
                        scaled);
        p.setClipRect(rect());
    } else if (fit_ == ContentFit::None) {
        target = QRectF(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    }
    p.drawImage(target, image_);
}

// --- svg icon -------------------------------------------------------------------------------

SvgWidget::SvgWidget(HostImpl& h) : KitView(h) {}

bool SvgWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<SvgProps>();
    bool changed = false;
    // Compared by address and length, not by content, which is cheap for icons whose markup stays
    // in place. Text edited in the same memory at the same length would not be noticed, so markup
    // has to be treated as constant.
    if (p.markup.data() != markup_.data() || p.markup.size() != markup_.size()) {
        markup_ = p.markup;
        // The byte array only points at the markup and does not copy it; the renderer parses it
        // during this call.
        renderer_.load(
            QByteArray::fromRawData(markup_.data(), static_cast<qsizetype>(markup_.size())));
        cached_ = QImage();
        changed = true;
    }
    if (!(style_ == p.style) || color_ != p.color) {
        style_ = p.style;
        color_ = p.color;
        // An empty image does not match the widget's size, so the next paint renders again.
        cached_ = QImage();
        changed = true;
    }
    QString name = QString::fromStdString(now.accessible_name());
    if (accessibleName() != name) setAccessibleName(name);
    if (changed) update();
    return changed;
}

QSize SvgWidget::sizeHint() const {
    return renderer_.isValid() ? renderer_.defaultSize() : QSize(16, 16);
}

void SvgWidget::paintEvent(QPaintEvent*) {
    if (!renderer_.isValid()) return;
    // A colour set on the node wins over the style's. With neither, the icon keeps the colours of
    // its own markup.
    std::optional<Color> tint = color_;
    if (!tint && style_) tint = style_.fn(theme(), style_.value).color;
    QColor qt_tint = tint ? to_qcolor(*tint) : QColor();
    qreal dpr = devicePixelRatioF();
    QSize px_size(static_cast<int>(std::ceil(width() * dpr)),
                  static_cast<int>(std::ceil(height() * dpr)));
    // The tint is worked out on each paint and compared here, so a theme change that alters the
    // style's colour renders the icon anew without an apply.
    if (cached_.size() != px_size || cached_tint_ != qt_tint) {
        cached_ = QImage(px_size, QImage::Format_ARGB32_Premultiplied);
        cached_.fill(Qt::transparent);
        QPainter ip(&cached_);
        // Drawn in real pixels while the image still has a ratio of 1. The ratio is set
        // afterwards, so that the image below takes up the widget's logical size and stays sharp.
        renderer_.render(&ip, QRectF(QPointF(0, 0), QSizeF(px_size)));
        if (qt_tint.isValid()) {
            // SourceIn keeps the alpha of what was drawn and replaces its colour, so a
            // half-covered edge pixel becomes the tint at half strength and the outline stays
            // smooth.
            ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
            ip.fillRect(cached_.rect(), qt_tint);
        }
        cached_.setDevicePixelRatio(dpr);
        cached_tint_ = qt_tint;
    }
    QPainter p(this);
    p.drawImage(QPointF(0, 0), cached_);
}

// Creates the bare view for a node's kind, with none of the node's properties set; that is left to
// the first apply, the one with a null `old`. There is no default label, so a compiler that checks
// switches can point out a Kind that was added but not handled.
KitView* make_view(HostImpl& host, const Node& node) {
    switch (node.kind) {
        case Kind::Column:
            return new BoxWidget(host, true);
        case Kind::Row:
            return new BoxWidget(host, false);
        case Kind::Stack:
            return new StackWidget(host);
        case Kind::Container:
            return new ContainerWidget(host);
        case Kind::Text:
            return new TextWidget(host);
        case Kind::Button:
            return new ButtonWidget(host);
        case Kind::TextInput:
            return new TextInputWidget(host);
        case Kind::TextEditor:
            return new TextEditorWidget(host);
        case Kind::PickList:
            return new PickListWidget(host);
        case Kind::Toggler:
            return new TogglerWidget(host);
        case Kind::Slider:
            return new SliderWidget(host);
        case Kind::ProgressBar:
            return new ProgressWidget(host);
        case Kind::Scrollable:
            return new ScrollWidget(host);
        case Kind::PaneSplit:
            return new PaneSplitWidget(host);
        case Kind::Canvas:
            return new CanvasWidget(host);
        case Kind::Image:
            return new ImageWidget(host);
        case Kind::Svg:
            return new SvgWidget(host);
        case Kind::Tooltip:
            return new TooltipWidget(host);
        case Kind::MouseArea:
            return new MouseAreaWidget(host);
        case Kind::Space:
            return new SpaceWidget(host);
        case Kind::Custom:
            return new CustomHolder(host);
        case Kind::VirtualList:
            return new VirtualListWidget(host);
        case Kind::Lazy:
            break;  // expanded before it gets here
    }
    // An unexpanded Lazy node, or a kind outside the list, gets an empty spacer, so the caller
    // does not receive a null pointer.
    return new SpaceWidget(host);
}

}  // namespace tarnvik::ui::kit::qt

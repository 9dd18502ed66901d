// Canvas, image and SVG icon widgets.
#include <QMouseEvent>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui/kit/qt/paint.hpp"
#include "ui/kit/qt/widgets.hpp"

namespace tarnvik::ui::kit::qt {

namespace {

// Thin segments that share one colour blend the same in any order, so a run of them is
// painted as one layer: each segment (antialiased, two pixels across its minor axis) lowers
// a per-pixel transparency, and the layer goes onto the image in one draw. Thousands of
// segments then cost a few arithmetic steps per pixel instead of a span call each.
class LineLayer {
  public:
    // Whether `l` can join a layer on this painter: thin pens without any scaling.
    static bool fits(const QPainter& p, const canvas_cmd::Lines& l) {
        return l.stroke.width <= 1.0f && p.transform().isIdentity() &&
               p.device()->devicePixelRatio() == 1.0;
    }
    static bool same_colour(const Color& a, const Color& b) {
        return a.r == b.r && a.g == b.g && a.b == b.b;
    }
    void begin(int w, int h) {
        w_ = w;
        h_ = h;
        clear_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 1.0f);
    }
    void add(const canvas_cmd::Lines& l) {
        const float a = std::clamp(l.stroke.color.a, 0.0f, 1.0f);
        for (size_t i = 0; i + 1 < l.ends.size(); i += 2)
            segment(l.ends[i].x - 0.5f, l.ends[i].y - 0.5f, l.ends[i + 1].x - 0.5f,
                    l.ends[i + 1].y - 0.5f, a);
    }
    void paint(QPainter& p, const Color& c) {
        if (img_.width() != w_ || img_.height() != h_)
            img_ = QImage(w_, h_, QImage::Format_ARGB32_Premultiplied);
        QImage& img = img_;
        if (img.isNull()) return;
        const float r = std::clamp(c.r, 0.0f, 1.0f) * 255.0f,
                    g = std::clamp(c.g, 0.0f, 1.0f) * 255.0f,
                    b = std::clamp(c.b, 0.0f, 1.0f) * 255.0f;
        for (int y = 0; y < h_; ++y) {
            auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
            const float* t = clear_.data() + static_cast<size_t>(y) * static_cast<size_t>(w_);
            for (int x = 0; x < w_; ++x) {
                const float cover = 1.0f - t[x];
                row[x] = cover <= 0.0f ? 0u
                                       : qRgba(qRound(r * cover), qRound(g * cover),
                                               qRound(b * cover), qRound(255.0f * cover));
            }
        }
        p.drawImage(QPointF(0, 0), img);
    }

  private:
    void plot(int x, int y, float a) {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        clear_[static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)] *=
            1.0f - a;
    }
    // Pixel centres sit on whole coordinates here.
    void segment(float x0, float y0, float x1, float y1, float a) {
        if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
            return;
        const bool steep = std::fabs(y1 - y0) > std::fabs(x1 - x0);
        if (steep) {
            std::swap(x0, y0);
            std::swap(x1, y1);
        }
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const float dx = x1 - x0;
        const float grad = dx > 0.0f ? (y1 - y0) / dx : 0.0f;
        const float major = static_cast<float>(steep ? h_ : w_);
        const float from = std::max(std::round(x0), -1.0f);
        const float to = std::min(std::round(x1), major);
        for (float x = from; x <= to; x += 1.0f) {
            const float y = y0 + grad * (x - x0);
            const float fy = std::floor(y);
            const float f = y - fy;
            const int xi = static_cast<int>(x), yi = static_cast<int>(fy);
            if (steep) {
                plot(yi, xi, a * (1.0f - f));
                plot(yi + 1, xi, a * f);
            } else {
                plot(xi, yi, a * (1.0f - f));
                plot(xi, yi + 1, a * f);
            }
        }
    }
    int w_ = 0, h_ = 0;
    std::vector<float> clear_;  // per pixel, how much of what is under the layer shows
    QImage img_;                // kept between frames of one size
};

void paint_geometry(QPainter& p, const Geometry& g) {
    p.setRenderHint(QPainter::Antialiasing, true);
    QRectF all(0, 0, g.size.width, g.size.height);
    auto brush = [&](const Paint& paint, const QRectF& r) {
        if (const auto* c = std::get_if<Color>(&paint)) return QBrush(to_qcolor(*c));
        return background_brush(std::get<LinearGradient>(paint), r);
    };
    std::vector<QLineF> lines;
    thread_local LineLayer layer;
    const int dev_w = p.device()->width(), dev_h = p.device()->height();
    for (size_t at = 0; at < g.commands.size(); ++at) {
        const auto& cmd = g.commands[at];
        if (const auto* first = std::get_if<canvas_cmd::Lines>(&cmd);
            first && LineLayer::fits(p, *first)) {
            layer.begin(dev_w, dev_h);
            layer.add(*first);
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
            QRectF q(c->center.x - c->radius, c->center.y - c->radius, 2 * c->radius,
                     2 * c->radius);
            p.setPen(Qt::NoPen);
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
            p.setPen(QPen(to_qcolor(l->stroke.color), l->stroke.width, Qt::SolidLine, Qt::RoundCap,
                          Qt::RoundJoin));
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
                          Qt::RoundCap, Qt::RoundJoin));
            p.drawLines(lines.data(), static_cast<int>(lines.size()));
        } else if (const auto* f = std::get_if<canvas_cmd::FillPolygon>(&cmd)) {
            QPolygonF poly;
            for (const auto& pt : f->points) poly << QPointF(pt.x, pt.y);
            p.setPen(Qt::NoPen);
            p.setBrush(brush(f->paint, poly.boundingRect()));
            p.drawPolygon(poly);
        } else if (const auto* t = std::get_if<canvas_cmd::Text>(&cmd)) {
            QFont font = to_qfont(t->text.font, t->text.size, p.font());
            p.setFont(font);
            p.setPen(to_qcolor(t->text.color));
            QFontMetricsF fm(font);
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
QImage rasterise(const Geometry& geo, qreal dpr) {
    QImage img(static_cast<int>(std::ceil(geo.size.width * dpr)),
               static_cast<int>(std::ceil(geo.size.height * dpr)),
               QImage::Format_ARGB32_Premultiplied);
    if (img.isNull()) return img;
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    auto paint = [&] {
        QPainter pp(&img);
        paint_geometry(pp, geo);
    };
    QThreadPool* pool = QThreadPool::globalInstance();
    QSemaphore done;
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
    auto frame = program_ && isVisible() ? program_->animation_frame(state_) : std::nullopt;
    if (!frame) {
        animation_.stop();
        return;
    }
    int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, frame->count()));
    if (!animation_.isActive() || animation_.interval() != ms) animation_.start(ms);
}

std::vector<GeometryRef> CanvasWidget::geometry_now() {
    if (!program_) return {};
    Rect bounds{0, 0, static_cast<float>(width()), static_cast<float>(height())};
    return program_->draw(state_, theme(), bounds, cursor_);
}

bool CanvasWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<CanvasProps>();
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
    bool same = g.size() == rasters_.size();
    for (size_t i = 0; same && i < g.size(); ++i) same = g[i] == rasters_[i].geometry;
    pending_ = std::move(g);
    pending_size_ = size();
    if (!same) update();
    schedule_animation();
    return !same;
}

void CanvasWidget::paintEvent(QPaintEvent*) {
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
            next.push_back(std::move(*it));
            continue;
        }
        QPixmap pm = QPixmap::fromImage(rasterise(*geo, dpr));
        ++rasterisations_;
        next.push_back({geo, std::move(pm)});
    }
    rasters_ = std::move(next);
    QPainter p(this);
    for (const auto& r : rasters_) p.drawPixmap(0, 0, r.pixmap);
}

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
    CanvasEvent ev{CanvasEvent::Type::Moved, MouseButton::Left, *cursor_, {}};
    e->setAccepted(dispatch(ev));
}

void CanvasWidget::wheelEvent(QWheelEvent* e) {
    cursor_ = Point{static_cast<float>(e->position().x()), static_cast<float>(e->position().y())};
    CanvasEvent ev{CanvasEvent::Type::Wheel, MouseButton::Other, *cursor_, {}};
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
    cursor_.reset();
    update();
}

// --- image ----------------------------------------------------------------------------------

ImageWidget::ImageWidget(HostImpl& h) : KitView(h) {}

bool ImageWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<ImageProps>();
    bool changed = false;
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
    QRectF target(rect());
    if (fit_ == ContentFit::Contain || fit_ == ContentFit::Cover) {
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
    if (p.markup.data() != markup_.data() || p.markup.size() != markup_.size()) {
        markup_ = p.markup;
        renderer_.load(
            QByteArray::fromRawData(markup_.data(), static_cast<qsizetype>(markup_.size())));
        cached_ = QImage();
        changed = true;
    }
    if (!(style_ == p.style) || color_ != p.color) {
        style_ = p.style;
        color_ = p.color;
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
    std::optional<Color> tint = color_;
    if (!tint && style_) tint = style_.fn(theme(), style_.value).color;
    QColor qt_tint = tint ? to_qcolor(*tint) : QColor();
    qreal dpr = devicePixelRatioF();
    QSize px_size(static_cast<int>(std::ceil(width() * dpr)),
                  static_cast<int>(std::ceil(height() * dpr)));
    if (cached_.size() != px_size || cached_tint_ != qt_tint) {
        cached_ = QImage(px_size, QImage::Format_ARGB32_Premultiplied);
        cached_.fill(Qt::transparent);
        QPainter ip(&cached_);
        renderer_.render(&ip, QRectF(QPointF(0, 0), QSizeF(px_size)));
        if (qt_tint.isValid()) {
            ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
            ip.fillRect(cached_.rect(), qt_tint);
        }
        cached_.setDevicePixelRatio(dpr);
        cached_tint_ = qt_tint;
    }
    QPainter p(this);
    p.drawImage(QPointF(0, 0), cached_);
}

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
        case Kind::Lazy:
            break;  // expanded before it gets here
    }
    return new SpaceWidget(host);
}

}  // namespace tarnvik::ui::kit::qt

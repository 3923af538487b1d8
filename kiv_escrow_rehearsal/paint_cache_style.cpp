#include "kiv_escrow_rehearsal/paint_cache_style.hpp"

#include <QAbstractSpinBox>
#include <QColor>
#include <QComboBox>
#include <QDataStream>
#include <QIODevice>
#include <QPaintEngine>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <optional>
#include <type_traits>

namespace kiv::panel {
namespace {

// Room around the element: Fusion's progress groove draws a shadow line above its rectangle.
constexpr int kMargin = 2;

// A whole number or a real, as its bytes.
template <class Value>
void put(QByteArray& key, Value value) {
  static_assert(std::is_same_v<Value, qint64> || std::is_same_v<Value, double>);
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

bool integral(qreal value) {
  return value == std::floor(value);
}

// A blit lands on the same pixels as the drawing only under whole-pixel translations, and
// composes the same only without opacity or another composition mode.
bool plainPainter(const QPainter& painter, qreal ratio) {
  const QTransform& world = painter.worldTransform();
  const QTransform& device = painter.deviceTransform();
  return world.type() <= QTransform::TxTranslate && integral(world.dx()) && integral(world.dy()) &&
         device.type() <= QTransform::TxScale && device.m11() == ratio && device.m22() == ratio &&
         integral(device.dx()) && integral(device.dy()) && painter.opacity() == 1.0 &&
         painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}

// Gradient and texture brushes may be placed by the painter's origin, which a kept image moves.
bool solidPalette(const QPalette& palette) {
  for (int role = 0; role < QPalette::NColorRoles; ++role) {
    const Qt::BrushStyle style = palette.brush(QPalette::ColorRole(role)).style();
    if (style != Qt::SolidPattern && style != Qt::NoBrush) return false;
  }
  return true;
}

// Fusion leaves the panel of a line edit inside a spin box or combo box to its parent.
bool innerLineEdit(const QWidget* widget) {
  const QWidget* parent = widget != nullptr ? widget->parentWidget() : nullptr;
  return qobject_cast<const QAbstractSpinBox*>(parent) != nullptr ||
         qobject_cast<const QComboBox*>(parent) != nullptr;
}

bool busy(const QStyleOptionProgressBar& bar) {
  return bar.minimum == 0 && bar.maximum == 0;
}

// By its colours, not its identity: each widget's resolved palette is a copy of its own. A
// colour goes in as held, its model and components as streamed: Fusion derives shades from it in
// its own model, so two colours that look alike but are held as RGB and as HSV may shade
// differently.
void putPalette(QByteArray& key, const QPalette& palette) {
  put(key, qint64(palette.currentColorGroup()));
  QDataStream out(&key, QIODevice::WriteOnly | QIODevice::Append);
  for (const QPalette::ColorGroup group :
       {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
      out << palette.color(group, QPalette::ColorRole(role));
    }
  }
}

// The fields of the option types kept here that their drawing reads. A progress bar's groove
// reads none of its own: it looks the same at every value.
void putFields(QByteArray& key, int element, const QStyleOption& option) {
  if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(&option)) {
    for (const qint64 field : {qint64(frame->lineWidth), qint64(frame->midLineWidth),
                               qint64(frame->features), qint64(frame->frameShape)}) {
      put(key, field);
    }
  } else if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(&option)) {
    put(key, qint64(button->features));
  } else if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(&option)) {
    put(key, qint64(tool->features));
    put(key, qint64(tool->arrowType));
  } else if (const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(&option);
             bar != nullptr && element != QStyle::CE_ProgressBarGroove) {
    for (const qint64 field : {qint64(bar->minimum), qint64(bar->maximum), qint64(bar->progress),
                               qint64(bar->textAlignment), qint64(bar->textVisible),
                               qint64(bar->invertedAppearance), qint64(bar->bottomToTop)}) {
      put(key, field);
    }
    key.append(reinterpret_cast<const char*>(bar->text.utf16()),
               bar->text.size() * qsizetype(sizeof(char16_t)));
  }
}

QByteArray keyOf(int kind, int element, const QStyleOption& option, const QPainter& painter,
                 qreal ratio) {
  QByteArray key;
  key.reserve(1024);
  for (const qint64 field :
       {qint64(kind), qint64(element), qint64(option.type), qint64(option.version),
        qint64(option.rect.width()), qint64(option.rect.height()), qint64(option.state),
        qint64(option.direction), qint64(painter.renderHints())}) {
    put(key, field);
  }
  put(key, double(ratio));
  putPalette(key, option.palette);
  putFields(key, element, option);
  return key;
}

// The image a raster painter draws into, in a format whose pixels are read here.
const QImage* target(const QPainter& painter) {
  QPaintEngine* engine = painter.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) return nullptr;
  QPaintDevice* device = engine->paintDevice();
  if (device == nullptr || device->devType() != QInternal::Image) return nullptr;
  const auto* image = static_cast<const QImage*>(device);
  const QImage::Format format = image->format();
  return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied ? image
                                                                                         : nullptr;
}

// The one colour under the element where the painter may draw, if it is one colour. Composed
// over it once, the element's pixels are then exact: blending two antialiased layers into a
// transparent pixmap and that over the window rounds differently from blending each in place.
std::optional<QRgb> uniformUnder(const QPainter& painter, const QRect& pixels) {
  const QImage* image = target(painter);
  if (image == nullptr) return std::nullopt;
  QRect area = pixels & image->rect();
  if (const QRegion system = painter.paintEngine()->systemClip(); !system.isEmpty()) {
    area &= system.boundingRect();
  }
  if (painter.hasClipping()) {
    area &= painter.deviceTransform().mapRect(painter.clipBoundingRect()).toAlignedRect();
  }
  if (area.isEmpty()) return std::nullopt;
  const QRgb first = reinterpret_cast<const QRgb*>(image->constScanLine(area.top()))[area.left()];
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image->constScanLine(y));
    for (int x = area.left(); x <= area.right(); ++x) {
      if (line[x] != first) return std::nullopt;
    }
  }
  return first;
}

// The composed pixels replace what was there, which was their background: only the painter's
// clip decides which of them land.
void blit(QPainter& painter, const QPoint& at, const QImage& composed) {
  const QPainter::CompositionMode mode = painter.compositionMode();
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(at, composed);
  painter.setCompositionMode(mode);
}

// The option drawn at the image's origin, margin included, in its own type.
template <class Option>
bool fillAs(const QStyleOption& option, const std::function<void(const QStyleOption*)>& draw) {
  const auto* typed = qstyleoption_cast<const Option*>(&option);
  if (typed == nullptr || typed->type != Option::Type) return false;
  Option moved = *typed;
  moved.rect.moveTo(kMargin, kMargin);
  draw(&moved);
  return true;
}

}  // namespace

PaintCacheStyle::PaintCacheStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void PaintCacheStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                    QPainter* painter, const QWidget* widget) const {
  const bool kept = (element == PE_PanelLineEdit && !innerLineEdit(widget)) ||
                    element == PE_FrameLineEdit || element == PE_PanelButtonCommand;
  if (!kept || !drawKept(Kind::Primitive, element, option, painter, widget)) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
}

void PaintCacheStyle::drawControl(ControlElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
  bool kept = element == CE_ProgressBarGroove;
  if (const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option)) {
    // Busy, Fusion animates the contents; the first draw after that stops the animation. Upright,
    // it draws them turned about the rectangle and past it.
    if (element == CE_ProgressBarContents) {
      if (busy(*bar)) {
        busy_.insert(option->styleObject);
      } else {
        kept = !busy_.remove(option->styleObject) && (bar->state & State_Horizontal);
      }
    }
    // The whole bar when it shows no text, which is drawn with the font: its groove, then its
    // contents over the groove, which is no longer one colour.
    if (element == CE_ProgressBar) {
      kept = !bar->textVisible && !busy(*bar) && !busy_.contains(option->styleObject) &&
             (bar->state & State_Horizontal);
    }
  }
  if (!kept || !drawKept(Kind::Control, element, option, painter, widget)) {
    QProxyStyle::drawControl(element, option, painter, widget);
  }
}

void PaintCacheStyle::drawBase(Kind kind, int element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const {
  if (kind == Kind::Primitive) {
    QProxyStyle::drawPrimitive(PrimitiveElement(element), option, painter, widget);
  } else {
    QProxyStyle::drawControl(ControlElement(element), option, painter, widget);
  }
}

bool PaintCacheStyle::drawKept(Kind kind, int element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const {
  if (option == nullptr || painter == nullptr || painter->device() == nullptr ||
      option->rect.isEmpty()) {
    return false;
  }
  const qreal ratio = painter->device()->devicePixelRatio();
  if (!plainPainter(*painter, ratio) || !solidPalette(option->palette)) return false;
  const QRect logical = option->rect.adjusted(-kMargin, -kMargin, kMargin, kMargin);
  // At a fractional ratio an element may begin inside a device pixel: no blit lands there.
  const QRectF mapped = painter->deviceTransform().mapRect(QRectF(logical));
  if (!integral(mapped.x()) || !integral(mapped.y()) || !integral(mapped.width()) ||
      !integral(mapped.height())) {
    return false;
  }
  const QRect pixels = mapped.toAlignedRect();
  if (qint64(pixels.width()) * pixels.height() * 4 > kLargestBytes) return false;
  const std::optional<QRgb> under = uniformUnder(*painter, pixels);
  if (!under) return false;

  QByteArray key = keyOf(int(kind), element, *option, *painter, ratio);
  put(key, qint64(*under));
  put(key, qint64(target(*painter)->format()));
  if (const QImage* kept = kept_.object(key)) {
    ++hits_;
    blit(*painter, logical.topLeft(), *kept);
    return true;
  }

  // Drawn over the same pixels as on the target: what is kept is the element as composed there.
  QImage composed(pixels.size(), target(*painter)->format());
  composed.setDevicePixelRatio(ratio);
  composed.fill(*under);
  bool drawn = false;
  {
    QPainter fill(&composed);
    fill.setRenderHints(painter->renderHints());
    // What Fusion draws inside (a panel's frame, a bar's groove) comes here again: kept in its
    // own right where it lies on one colour in this image.
    const auto draw = [&](const QStyleOption* moved) {
      drawBase(kind, element, moved, &fill, widget);
    };
    drawn = fillAs<QStyleOptionFrame>(*option, draw) || fillAs<QStyleOptionButton>(*option, draw) ||
            fillAs<QStyleOptionToolButton>(*option, draw) ||
            fillAs<QStyleOptionProgressBar>(*option, draw) ||
            (option->type == QStyleOption::SO_Default && fillAs<QStyleOption>(*option, draw));
  }
  if (!drawn) return false;
  ++misses_;
  blit(*painter, logical.topLeft(), composed);
  kept_.insert(key, new QImage(composed), qsizetype(composed.sizeInBytes()));
  return true;
}

}  // namespace kiv::panel

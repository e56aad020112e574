#include "ui/shell/action_style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOptionButton>

#include "ui/shell/look.h"
#include "ui/shell/palette.h"

namespace orvallo {

namespace {
constexpr int kPadX = 18;
constexpr int kPadY = 12;
constexpr qreal kRadius = 11;
constexpr int kIconGap = 6;
constexpr char kPrimaryProperty[] = "orvalloPrimaryAction";
constexpr char kSelectedProperty[] = "orvalloSelectedAction";
constexpr char kDestructiveProperty[] = "orvalloDestructiveAction";
}  // namespace

ActionStyle::ActionStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

ActionStyle* ActionStyle::shared() {
  // Owned by the application, so it outlives every button.
  static ActionStyle* style = [] {
    auto* created = new ActionStyle;
    created->setParent(qApp);
    return created;
  }();
  return style;
}

void ActionStyle::apply(QAbstractButton* button, bool primary) {
  button->setProperty(kPrimaryProperty, primary);
  button->setStyle(shared());
  button->setFont(uiFont(13, QFont::DemiBold));
  button->setCursor(Qt::ArrowCursor);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  button->updateGeometry();
  button->update();
}

bool ActionStyle::isPrimary(const QWidget* button) {
  return button != nullptr && button->property(kPrimaryProperty).toBool();
}

void ActionStyle::setSelected(QAbstractButton* button, bool selected) {
  if (isSelected(button) == selected) return;
  button->setProperty(kSelectedProperty, selected);
  button->update();
}

bool ActionStyle::isSelected(const QWidget* button) {
  return button != nullptr && button->property(kSelectedProperty).toBool();
}

void ActionStyle::setDestructive(QAbstractButton* button) {
  button->setProperty(kDestructiveProperty, true);
  button->update();
}

bool ActionStyle::isDestructive(const QWidget* button) {
  return button != nullptr && button->property(kDestructiveProperty).toBool();
}

qreal ActionStyle::opacity(QStyle::State state) {
  if (!(state & QStyle::State_Enabled)) return 0.45;
  return (state & QStyle::State_Sunken) ? 0.7 : 1.0;
}

QSize ActionStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                    const QSize& size, const QWidget* widget) const {
  if (type != CT_PushButton) return QProxyStyle::sizeFromContents(type, option, size, widget);
  const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
  if (button == nullptr) return QProxyStyle::sizeFromContents(type, option, size, widget);
  const QFontMetrics metrics =
      widget != nullptr ? QFontMetrics(widget->font()) : option->fontMetrics;
  int width = metrics.horizontalAdvance(button->text);
  int height = metrics.height();
  if (!button->icon.isNull()) {
    width += button->iconSize.width() + (button->text.isEmpty() ? 0 : kIconGap);
    height = std::max(height, button->iconSize.height());
  }
  return {width + 2 * kPadX, height + 2 * kPadY};
}

void ActionStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
  // No focus frame and no bevel: the style adds nothing beyond its fill and label.
  if (element == PE_FrameFocusRect || element == PE_PanelButtonCommand) return;
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ActionStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
  if (element != CE_PushButton || button == nullptr) {
    QProxyStyle::drawControl(element, option, painter, widget);
    return;
  }
  const bool selected = isSelected(widget);
  const bool primary = isPrimary(widget) && !selected;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setOpacity(selected ? 1.0 : opacity(option->state));
  QPainterPath background;
  background.addRoundedRect(QRectF(option->rect), kRadius, kRadius);
  painter->fillPath(background, selected  ? Palette::accent()
                                : primary ? Palette::ink()
                                          : Palette::wash());

  const QColor foreground = primary                 ? QColor(Qt::white)
                            : isDestructive(widget) ? systemRed()
                                                    : Palette::ink();
  const QRect content = option->rect.adjusted(kPadX, kPadY, -kPadX, -kPadY);
  const QFontMetrics metrics(painter->font());
  int width = metrics.horizontalAdvance(button->text);
  if (!button->icon.isNull()) {
    width += button->iconSize.width() + (button->text.isEmpty() ? 0 : kIconGap);
  }
  int x = content.x() + std::max(0, (content.width() - width) / 2);
  if (!button->icon.isNull()) {
    const QPixmap pixmap =
        button->icon.pixmap(button->iconSize, painter->device()->devicePixelRatioF());
    const int y = content.y() + (content.height() - button->iconSize.height()) / 2;
    painter->drawPixmap(QRect(QPoint(x, y), button->iconSize), pixmap);
    x += button->iconSize.width() + kIconGap;
  }
  painter->setPen(foreground);
  painter->drawText(QRect(x, content.y(), content.right() - x + 1, content.height()),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, button->text);
  painter->restore();
}

}  // namespace orvallo

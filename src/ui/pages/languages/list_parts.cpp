/*
 * Builds the shared pieces that the language and region lists are made of. Labels and symbols come
 * in the shared look, and section returns a header, a white rounded box and the layout that
 * callers fill with rows. RowButton lays its labels in its own row layout and paints only a hover
 * wash; symbols ignore the mouse so clicks reach the button beneath. searchableList arranges a
 * page as bar, search field and a scroll area that takes the remaining height.
 */
#include "ui/pages/languages/list_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/shell/look.h"
#include "ui/shell/palette.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"

namespace orvallo::list_parts {

QLabel* text(const QString& content, const QFont& font, const QColor& colour, bool wrap,
             QWidget* parent) {
  QLabel* label = makeLabel(parent, nullptr, font, colour, wrap);
  label->setText(content);
  if (wrap) {
    // A wrapped label's height follows its width; a plain policy would drop that and let the
    // layout squeeze the text.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  return label;
}

QLabel* note(const QString& content, QWidget* parent) {
  return text(content, uiFont(12), Palette::muted(), true, parent);
}

// The pixmap is rendered at the label's device pixel ratio so it stays sharp on dense screens. The
// fixed size keeps layouts from stretching it, and calling this again swaps the symbol on the same
// label.
void setSymbol(QLabel* label, const QString& name, int size, const QColor& colour) {
  label->setPixmap(
      symbolPixmap(name, size, colour, SymbolWeight::regular, label->devicePixelRatioF()));
  label->setProperty("symbol", name);
  label->setFixedSize(size, size);
}

QLabel* symbol(const QString& name, int size, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Clicks on the symbol pass through to the RowButton underneath.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  setSymbol(label, name, size, colour);
  return label;
}

namespace {

// The white rounded box behind a section's rows.
class SectionBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Inset by half a pixel so the one-pixel border falls on pixel centres and is not clipped; a
    // 200×100 box gets a path from 0.5 to 199.5 across.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(path, Qt::white);
    painter.setPen(QPen(Palette::line(), 1));
    painter.drawPath(path);
  }
};

}  // namespace

// The header label is created only for a non-empty header, and Section::header stays nullptr
// otherwise; rows go into the box's layout with its own margins.
Section section(const QString& header, QWidget* parent) {
  auto* widget = new QWidget(parent);
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  QLabel* headerLabel = nullptr;
  if (!header.isEmpty()) {
    headerLabel = text(header, uiFont(12, QFont::DemiBold), Palette::muted(), true, widget);
    headerLabel->setContentsMargins(4, 0, 4, 0);
    column->addWidget(headerLabel);
  }
  auto* box = new SectionBox(widget);
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(14, 10, 14, 10);
  rows->setSpacing(8);
  column->addWidget(box);
  return Section{widget, rows, headerLabel};
}

// Rows take the width of their section but keep a fixed height from their hint.
RowButton::RowButton(QWidget* parent) : QPushButton(parent), row_(new QHBoxLayout(this)) {
  row_->setContentsMargins(0, 4, 0, 4);
  row_->setSpacing(10);
  setFlat(true);
  // Clicks do not take the focus, or the list would scroll to the clicked row.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// At least 120×32, and larger when the row's content needs more.
QSize RowButton::sizeHint() const {
  return row_->sizeHint().expandedTo(QSize(120, 32));
}

QSize RowButton::minimumSizeHint() const {
  return row_->minimumSize().expandedTo(QSize(80, 32));
}

// Paints only the rounded wash while pressed, or while hovered and enabled; the labels in the row
// paint themselves.
void RowButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.45);
  if (isDown() || (underMouse() && isEnabled())) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, Palette::wash());
  }
}

// The colour comes from the Window role of the line's palette, which autoFillBackground paints.
QWidget* divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, Palette::line());
  line->setPalette(palette);
  return line;
}

// The list gets stretch 1, so it takes all height below the search field. With widgetResizable and
// no horizontal scroll bar, the content is kept to the viewport width, so wrapped notes wrap
// instead of scrolling sideways.
void searchableList(QWidget* page, QHBoxLayout* bar, QLineEdit* search, const char* searchName,
                    const QString& placeholder, QScrollArea* list, const char* listName) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(20, 16, 20, 0);
  column->setSpacing(12);
  column->addLayout(bar);
  search->setObjectName(searchName);
  search->setPlaceholderText(placeholder);
  search->setClearButtonEnabled(true);
  column->addWidget(search);
  page->setFocusProxy(search);
  list->setObjectName(listName);
  list->setWidgetResizable(true);
  list->setFrameShape(QFrame::NoFrame);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(list, 1);
}

}  // namespace orvallo::list_parts

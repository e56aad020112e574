#include "ui/pages/corrections/sheet_frame.h"

#include <cmath>

#include <QCloseEvent>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/palette.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {
constexpr int kColumnMaxWidth = 680;
constexpr int kInset = 24;
// What a window manager's title bar puts beside the title: the window's icon, three buttons and
// their padding.
constexpr int kTitleBarControls = 140;

// A message box is as wide as its text and buttons, with 50 pixels to spare for its window
// title: too narrow for a title bar that shows the title in bold beside its icon and buttons,
// which cuts it in the middle ("Discard… anges?"). A row as wide as the title needs there
// keeps it whole. Call once the box has its title, icon and texts: those rebuild its layout.
void leaveRoomForTitle(QMessageBox& box) {
  QFont bold = box.font();
  bold.setBold(true);
  const int width = QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + kTitleBarControls;
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
}
}  // namespace

SheetFrame::SheetFrame(QDialog& dialog, std::string_view titleKey, std::string_view closeKey,
                       int spacing, bool canvas)
    : QWidget(&dialog), dialog_(dialog) {
  setObjectName("sheetFrame");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Title bar: the close control in the cancellation place, the title centred.
  auto* bar = new QWidget(this);
  bar->setObjectName("sheetTitleBar");
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(12, 10, 12, 10);
  close_ = new QPushButton(uiText(closeKey), bar);
  close_->setObjectName("closeSheet");
  close_->setFlat(true);
  // A dialog makes its first auto-default button the default: the close control must not be
  // that button, or Return would close the sheet and drop its edits.
  close_->setAutoDefault(false);
  close_->setFont(textStyleFont(TextStyle::body));
  QPalette tint = close_->palette();
  tint.setColor(QPalette::ButtonText, Palette::ink());
  close_->setPalette(tint);
  QObject::connect(close_, &QPushButton::clicked, this, &SheetFrame::dismiss);
  auto* title = new QLabel(uiText(titleKey), bar);
  title->setObjectName("sheetTitle");
  title->setFont(textStyleFont(TextStyle::headline));
  title->setAlignment(Qt::AlignCenter);
  setTextColour(title, Palette::ink());
  // A spacer as wide as the close control keeps the title centred in the bar.
  auto* balance = new QWidget(bar);
  balance->setFixedWidth(close_->sizeHint().width());
  barRow->addWidget(close_);
  barRow->addWidget(title, 1);
  barRow->addWidget(balance);
  outer->addWidget(bar);
  auto* hairline = new QWidget(this);
  hairline->setFixedHeight(1);
  hairline->setAutoFillBackground(true);
  QPalette line = hairline->palette();
  line.setColor(QPalette::Window, Palette::line());
  hairline->setPalette(line);
  outer->addWidget(hairline);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("sheetScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* area = new QWidget;
  QPalette areaPalette = area->palette();
  if (canvas) areaPalette.setColor(QPalette::Window, Palette::canvas());
  areaPalette.setColor(QPalette::WindowText, Palette::ink());
  area->setPalette(areaPalette);
  area->setAutoFillBackground(true);
  auto* centring = new QHBoxLayout(area);
  centring->setContentsMargins(0, 0, 0, 0);
  centring->setSpacing(0);
  auto* columnWidget = new QWidget(area);
  columnWidget->setObjectName("sheetColumn");
  columnWidget->setMaximumWidth(kColumnMaxWidth);
  columnWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* columnOuter = new QVBoxLayout(columnWidget);
  columnOuter->setContentsMargins(kInset, kInset, kInset, kInset);
  columnOuter->setSpacing(0);
  column_ = new QVBoxLayout;
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(spacing);
  columnOuter->addLayout(column_);
  // Height the blocks do not need goes below the last one, never between blocks.
  columnOuter->addStretch(1);
  centring->addStretch(0);
  centring->addWidget(columnWidget, 1);
  centring->addStretch(0);
  scroll->setWidget(area);
  outer->addWidget(scroll, 1);
}

void SheetFrame::setPrimaryAction(QPushButton& button) {
  // Set once the button belongs to the dialog, so that the dialog keeps it as its main default
  // instead of choosing one when it is shown.
  button.setDefault(true);
}

void SheetFrame::askBeforeDiscarding(std::function<bool()> hasUnsavedTyping) {
  hasUnsavedTyping_ = std::move(hasUnsavedTyping);
  dialog_.installEventFilter(this);
}

bool SheetFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &dialog_ || !hasUnsavedTyping_) return QWidget::eventFilter(watched, event);
  // Escape reaches the dialog when the focused field does not take it; the dialog would reject.
  const bool escape = event->type() == QEvent::KeyPress &&
                      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel);
  // Only the window system's close is the user's: the store closes a saved sheet from code.
  const bool windowClose = event->type() == QEvent::Close && event->spontaneous();
  if ((escape || windowClose) && hasUnsavedTyping_()) {
    event->ignore();
    askToDiscard();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void SheetFrame::dismiss() {
  if (hasUnsavedTyping_ && hasUnsavedTyping_()) {
    askToDiscard();
  } else {
    dialog_.reject();
  }
}

QMessageBox* SheetFrame::discardQuestion() const {
  return question_;
}

void SheetFrame::askToDiscard() {
  if (question_) return;  // already asking
  auto* box = new QMessageBox(&dialog_);
  box->setObjectName("discardChangesQuestion");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(uiText("Discard your changes?"));
  box->setText(uiText("Discard your changes?"));
  QPushButton* discard = box->addButton(uiText("Discard"), QMessageBox::DestructiveRole);
  discard->setObjectName("discardChanges");
  QPushButton* keep = box->addButton(uiText("Keep editing"), QMessageBox::RejectRole);
  keep->setObjectName("keepEditing");
  // Return and Escape in the question keep the text; only a deliberate choice drops it.
  box->setDefaultButton(keep);
  box->setEscapeButton(keep);
  leaveRoomForTitle(*box);
  connect(box, &QMessageBox::finished, this, [this, box, discard] {
    if (box->clickedButton() == discard) dialog_.reject();
  });
  question_ = box;
  box->open();
}

QDialog* makeSheetDialog(QWidget* parent, const char* objectName, std::string_view titleKey,
                         int minimumWidth, int minimumHeight, bool canvas) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(objectName);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(uiText(titleKey));
  dialog->setLocale(QLocale(QString::fromStdString(InterfaceText::instance().resolvedCode())));
  if (canvas) {
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, Palette::canvas());
    dialog->setPalette(palette);
  }
  dialog->setMinimumSize(minimumWidth, minimumHeight);
  dialog->resize(minimumWidth + 40, minimumHeight);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  return dialog;
}

WrappedText::WrappedText(const QString& text, const QFont& font, std::optional<QColor> colour,
                         bool selectable) {
  setReadOnly(true);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  if (selectable) {
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  } else {
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setCursor(Qt::ArrowCursor);
  }
  setFont(font);
  viewport()->setAutoFillBackground(false);
  setStyleSheet("QTextEdit { background: transparent; }");
  document()->setDocumentMargin(0);
  if (colour) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, *colour);
    setPalette(palette);
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setText(text);
}

void WrappedText::setText(const QString& text) {
  setPlainText(text);
  fitHeight();
}

void WrappedText::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  fitHeight();
}

void WrappedText::fitHeight() {
  document()->setTextWidth(viewport()->width());
  const int height = static_cast<int>(std::ceil(document()->size().height()));
  if (this->height() != height) setFixedHeight(std::max(height, fontMetrics().height()));
}

QSize WrappedText::sizeHint() const {
  return {QTextEdit::sizeHint().width(), height()};
}

WrappedText* makeText(const QString& text, const QFont& font, std::optional<QColor> colour) {
  return new WrappedText(text, font, colour, false);
}

WrappedText* makeVerbatim(const QString& text, const QFont& font, std::optional<QColor> colour) {
  return new WrappedText(text, font, colour, true);
}

QWidget* makeIconLabel(const char* symbol, const QString& text, const QFont& font,
                       const char* objectName) {
  auto* row = new QWidget;
  if (objectName != nullptr) row->setObjectName(objectName);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* icon = new QLabel(row);
  const int side = QFontMetrics(font).height();
  icon->setPixmap(
      symbolPixmap(symbol, side, Palette::ink(), SymbolWeight::regular, row->devicePixelRatioF()));
  icon->setProperty("symbol", symbol);
  auto* label = new QLabel(text, row);
  label->setObjectName("text");
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  layout->addWidget(icon);
  layout->addWidget(label);
  layout->addStretch(1);
  return row;
}

}  // namespace orvallo

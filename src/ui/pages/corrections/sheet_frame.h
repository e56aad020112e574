// The frame shared by the correction sheets: a title bar with the sheet's title and its close
// control at the leading edge, then a vertically scrolling column of blocks, inset 24 on every
// side, at most 680 wide and centred. Also the small builders the sheets use.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <QFont>
#include <QPointer>
#include <QString>
#include <QTextEdit>
#include <QWidget>

class QDialog;
class QHBoxLayout;
class QLabel;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace orvallo {

class SheetFrame : public QWidget {
  Q_OBJECT

 public:
  // `closeKey` names the close control ("Close", "Cancel"); it rejects `dialog` (or asks first,
  // see askBeforeDiscarding). With `canvas` the scrolled area shows the canvas colour, else
  // the window's own.
  SheetFrame(QDialog& dialog, std::string_view titleKey, std::string_view closeKey, int spacing,
             bool canvas = true);

  QVBoxLayout* column() const { return column_; }
  QPushButton* closeButton() const { return close_; }

  // Return in the sheet presses `button` while it is visible and enabled, and does nothing
  // otherwise. Without a primary action Return does nothing at all: the close control is never
  // the default, so Return cannot throw away what the user typed. Call it once `button` is in
  // the column.
  void setPrimaryAction(QPushButton& button);

  // While `hasUnsavedTyping` answers true, Escape, the close control and the window's own close
  // button ask "Discard your changes?" instead of closing: "Discard" closes the sheet, "Keep
  // editing" leaves the sheet and its text as they were. Otherwise they close it at once.
  // Closing from code (a successful save) never asks.
  void askBeforeDiscarding(std::function<bool()> hasUnsavedTyping);
  // The question while it is open, else null.
  QMessageBox* discardQuestion() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What the user's close asks for: close now, or ask first.
  void dismiss();
  void askToDiscard();

  QDialog& dialog_;
  QVBoxLayout* column_;
  QPushButton* close_;
  std::function<bool()> hasUnsavedTyping_;
  QPointer<QMessageBox> question_;
};

// A window-modal dialog over `parent` that deletes itself when closed, at least the given
// size, in the interface language's locale.
QDialog* makeSheetDialog(QWidget* parent, const char* objectName, std::string_view titleKey,
                         int minimumWidth, int minimumHeight, bool canvas = true);

// A read-only text exactly as tall as its wrapped lines. Unlike a label it needs no guess of
// its width to know its height, and a word longer than the column (a pasted link, a long note)
// wraps instead of widening the sheet. Texts from the user, a recording or a report are shown
// with it as they are, selectable.
class WrappedText : public QTextEdit {
  Q_OBJECT

 public:
  WrappedText(const QString& text, const QFont& font, std::optional<QColor> colour = {},
              bool selectable = false);
  void setText(const QString& text);
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitHeight();
};

// An interface text (not selectable).
WrappedText* makeText(const QString& text, const QFont& font, std::optional<QColor> colour = {});
// A text shown as it is: a transcript, a sentence, a report.
WrappedText* makeVerbatim(const QString& text, const QFont& font,
                          std::optional<QColor> colour = {});
// A symbol followed by a text, as one row.
QWidget* makeIconLabel(const char* symbol, const QString& text, const QFont& font,
                       const char* objectName = nullptr);

}  // namespace orvallo

// Small building blocks of the spoken-language sheet, the region picker, quick setup and the
// settings page: texts in the shared look, grouped list sections and whole-row buttons.
#pragma once

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace orvallo::list_parts {

// A plain-text label; wrapping labels grow in height with their text.
QLabel* text(const QString& content, const QFont& font, const QColor& colour, bool wrap = true,
             QWidget* parent = nullptr);
// An explanatory note: caption size, muted.
QLabel* note(const QString& content, QWidget* parent = nullptr);
// A symbol drawn at `size`; the label's "symbol" property names it (tests read it).
QLabel* symbol(const QString& name, int size, const QColor& colour, QWidget* parent = nullptr);
void setSymbol(QLabel* label, const QString& name, int size, const QColor& colour);

// A group of rows on white with a hairline border, under an optional header.
struct Section {
  QWidget* widget;    // header and box
  QVBoxLayout* rows;  // where the rows go
  QLabel* header;     // nullptr without a header
};
Section section(const QString& header, QWidget* parent = nullptr);

// A flat button that spans its row: its content is laid out in `layout()` (labels inside it
// let the clicks through), and it highlights while hovered.
class RowButton : public QPushButton {
  Q_OBJECT

 public:
  explicit RowButton(QWidget* parent = nullptr);
  QHBoxLayout* row() const { return row_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QHBoxLayout* row_;
};

// A thin horizontal line in the line colour.
QWidget* divider(QWidget* parent = nullptr);

// A sheet's searchable list, laid out in `page`: `bar` (title and buttons) at the top, then
// the search field and the list that scrolls below it, which takes the rest of the height.
// The search field takes the page's focus.
void searchableList(QWidget* page, QHBoxLayout* bar, QLineEdit* search, const char* searchName,
                    const QString& placeholder, QScrollArea* list, const char* listName);

}  // namespace orvallo::list_parts

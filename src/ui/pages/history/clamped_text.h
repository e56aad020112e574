// ClampedText: a wrapped plain text shown in at most a given number of lines, the last one
// cut with an ellipsis when the text goes on; extra space between lines. For the history
// card's preview, whose text may be a long transcript.
#pragma once

#include <utility>
#include <vector>

#include <QString>
#include <QWidget>

namespace orvallo {

class ClampedText : public QWidget {
  Q_OBJECT

 public:
  ClampedText(int maximumLines, int extraLineSpacing, QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  // For the present width: whether text was left out, and how many lines are drawn.
  bool isTruncated() const;
  int shownLines() const;
  // The lines as drawn, the last one ending in an ellipsis when text was left out.
  QStringList drawnLines() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Lines {
    QStringList texts;  // each line as drawn, the last one elided when truncated
    bool truncated = false;
  };
  Lines layoutFor(int width) const;
  // Laying text out is slow and layouts ask often, for a few widths in turn: the lines for
  // the last widths asked are kept.
  const Lines& linesFor(int width) const;

  int maximumLines_;
  int extraLineSpacing_;
  QString text_;
  mutable std::vector<std::pair<int, Lines>> cached_;  // most recent last
};

}  // namespace orvallo

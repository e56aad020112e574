/*
 * Runs a raster window that reports to standard output, one flushed line per event. It prints
 * "ready" with its window id on first exposure, and a "pasted" or "terminal-pasted" line on each
 * paste key, carrying the clipboard's text. It repaints to show its title above the last text
 * received. runPasteTarget shows the window and runs the Qt event loop until the application
 * quits.
 */
#include "paste_target.h"

#include <cstdio>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QRasterWindow>

namespace orvallo::testing {

namespace {

void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  // Flushing after each line lets a process reading the pipe see the line at once, not when the
  // buffer fills.
  std::fflush(stdout);
}

class PasteTarget final : public QRasterWindow {
 public:
  explicit PasteTarget(const QString& title) {
    setTitle(title);
    resize(480, 160);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Control+Shift+V is how a terminal pastes; Control+V stays the editors' paste.
    const bool terminalPaste = event->key() == Qt::Key_V &&
                               event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier);
    if (!terminalPaste && !event->matches(QKeySequence::Paste)) return;
    received_ = QGuiApplication::clipboard()->text();
    QString escaped = received_;
    // Escaping keeps a multi-line paste on one output line, so a reader that splits on newlines
    // gets one entry per paste: "a", newline, "b" prints as a\nb.
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    say(QLatin1String(terminalPaste ? "terminal-pasted " : "pasted ") + escaped);
    update();
  }
  void exposeEvent(QExposeEvent* event) override {
    QRasterWindow::exposeEvent(event);
    // The flag makes a later expose, after a hide or an overlap, print nothing more.
    if (!announced_ && isExposed()) {
      announced_ = true;
      say(QLatin1String("ready ") + QString::number(winId()));
    }
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect area(QPoint(0, 0), size());
    painter.fillRect(area, Qt::white);
    painter.setPen(Qt::black);
    painter.drawText(area.adjusted(12, 12, -12, -12), Qt::AlignLeft | Qt::TextWordWrap,
                     title() + QLatin1String("\n") + received_);
  }

 private:
  QString received_;
  bool announced_ = false;
};

}  // namespace

int runPasteTarget(const QString& title) {
  PasteTarget window(title);
  window.show();
  return QGuiApplication::exec();
}

}  // namespace orvallo::testing

#include "ui/support/ui_harness.h"

#include <filesystem>

#include <QApplication>
#include <QLayout>
#include <QTest>

namespace orvallo::testing {

QImage screenshot(QWidget& widget, const std::string& name) {
  widget.ensurePolished();
  if (QLayout* layout = widget.layout()) layout->activate();
  const QImage image = widget.grab().toImage();
  const std::filesystem::path folder = std::filesystem::path(ORVALLO_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  image.save(QString::fromStdString((folder / (name + ".png")).string()));
  return image;
}

QLabel* labelWithText(QWidget& root, const QString& text) {
  for (QLabel* label : root.findChildren<QLabel*>()) {
    if (label->text() == text) return label;
  }
  return nullptr;
}

void click(QAbstractButton& button) {
  QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, button.rect().center());
}

void processEvents(int times) {
  for (int i = 0; i < times; ++i) QApplication::processEvents();
}

int colourDistance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

bool drawsColour(QWidget& widget, const QColor& colour, int distance) {
  const QImage image = widget.grab().toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (colourDistance(image.pixelColor(x, y), colour) < distance) return true;
    }
  }
  return false;
}

}  // namespace orvallo::testing

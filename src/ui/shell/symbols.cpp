#include "ui/shell/symbols.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

// The resource lives in a static library: register it by hand before the first use.
static void registerSymbols() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(symbols);
    return true;
  }();
  (void)registered;
}

namespace orvallo {

namespace {

QString resourcePath(const QString& name) {
  return QStringLiteral(":/symbols/%1.svg").arg(name);
}

QByteArray source(const QString& name) {
  registerSymbols();
  static QHash<QString, QByteArray> cache;
  if (auto it = cache.constFind(name); it != cache.constEnd()) return *it;
  QFile file(resourcePath(name));
  QByteArray bytes;
  if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
  cache.insert(name, bytes);
  return bytes;
}

}  // namespace

bool hasSymbol(const QString& name) {
  return !source(name).isEmpty();
}

QPixmap symbolPixmap(const QString& name, int size, const QColor& colour, SymbolWeight weight,
                     qreal devicePixelRatio) {
  QByteArray svg = source(name);
  if (svg.isEmpty() || size <= 0) return {};
  svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
  if (weight == SymbolWeight::bold) svg.replace("stroke-width=\"1.8\"", "stroke-width=\"2.6\"");
  QSvgRenderer renderer(svg);
  const int pixels = qRound(size * devicePixelRatio);
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (colour.alphaF() < 1) painter.setOpacity(colour.alphaF());
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
  }
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

QIcon symbolIcon(const QString& name, const QColor& colour) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    const QPixmap pixmap = symbolPixmap(name, size, colour);
    if (!pixmap.isNull()) icon.addPixmap(pixmap);
  }
  return icon;
}

QIcon sharedSymbolIcon(const QString& name, const QColor& colour) {
  static QHash<QString, QIcon> cache;
  const QString key = name + colour.name(QColor::HexArgb);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.insert(key, symbolIcon(name, colour));
  return *it;
}

QPixmap sharedSymbolPixmap(const QString& name, int size, const QColor& colour) {
  static QHash<QString, QPixmap> cache;
  const qreal ratio = qApp->devicePixelRatio();
  const QString key = QStringLiteral("%1 %2 %3 %4")
                          .arg(name)
                          .arg(size)
                          .arg(colour.name(QColor::HexArgb))
                          .arg(ratio);
  auto it = cache.find(key);
  if (it == cache.end()) {
    it = cache.insert(key, symbolPixmap(name, size, colour, SymbolWeight::regular, ratio));
  }
  return *it;
}

}  // namespace orvallo

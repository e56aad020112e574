#include "ui/shell/look.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

#include "ui/shell/interface_text.h"
#include "ui/shell/palette.h"

namespace orvallo {

namespace {

QStringList families(FontDesign design) {
  // Traditional and Simplified Chinese draw some characters differently: the CJK fallback
  // follows the interface language.
  const bool traditional = InterfaceText::instance().resolvedCode() == "zh-Hant";
  if (design == FontDesign::serif) {
    return {"Noto Serif", traditional ? "Noto Serif CJK TC" : "Noto Serif CJK SC",
            "Noto Sans CJK TC"};
  }
  return {"Noto Sans", traditional ? "Noto Sans CJK TC" : "Noto Sans CJK SC"};
}

}  // namespace

QFont uiFont(int pixelSize, QFont::Weight weight, FontDesign design, qreal tracking) {
  QFont font;
  font.setFamilies(families(design));
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  font.setStyleHint(design == FontDesign::serif ? QFont::Serif : QFont::SansSerif);
  if (tracking != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
  return font;
}

void applyLook(QApplication& application) {
  application.setStyle(QStyleFactory::create("Fusion"));
  QPalette palette;
  const QColor white(Qt::white);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Window, Palette::canvas());
    palette.setColor(group, QPalette::WindowText, Palette::ink());
    palette.setColor(group, QPalette::Base, white);
    palette.setColor(group, QPalette::AlternateBase, Palette::wash());
    palette.setColor(group, QPalette::Text, Palette::ink());
    palette.setColor(group, QPalette::Button, Palette::wash());
    palette.setColor(group, QPalette::ButtonText, Palette::ink());
    palette.setColor(group, QPalette::BrightText, white);
    palette.setColor(group, QPalette::Highlight, Palette::accent());
    palette.setColor(group, QPalette::HighlightedText, Palette::ink());
    palette.setColor(group, QPalette::ToolTipBase, white);
    palette.setColor(group, QPalette::ToolTipText, Palette::ink());
    palette.setColor(group, QPalette::PlaceholderText, Palette::muted());
    palette.setColor(group, QPalette::Light, white);
    palette.setColor(group, QPalette::Midlight, Palette::canvas());
    palette.setColor(group, QPalette::Mid, Palette::line());
    palette.setColor(group, QPalette::Dark, Palette::muted());
    palette.setColor(group, QPalette::Shadow, Palette::line());
    palette.setColor(group, QPalette::Link, Palette::ink());
  }
  palette.setColor(QPalette::Disabled, QPalette::Window, Palette::canvas());
  palette.setColor(QPalette::Disabled, QPalette::Base, Palette::canvas());
  palette.setColor(QPalette::Disabled, QPalette::Button, Palette::wash());
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, Palette::muted());
  }
  application.setPalette(palette);

  // Fusion draws a scroll bar's groove and handle in shades of the button colour; in the soft
  // wash the handle comes out in the canvas colour itself, so scroll bars take a darker tone
  // of the hairline colour.
  QPalette scrollBars = palette;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    scrollBars.setColor(group, QPalette::Button, Palette::line().darker(125));
  }
  application.setPalette(scrollBars, "QScrollBar");
  application.setFont(uiFont(13));
}

void applyFieldStyle(QLineEdit* field) {
  field->setStyleSheet(
      QStringLiteral("QLineEdit { background: white; color: %1; border: 1px solid %2;"
                     " border-radius: 10px; padding: 6px 10px; }"
                     "QLineEdit:focus { border-color: %3; }")
          .arg(Palette::ink().name(), Palette::line().darker(115).name(), Palette::muted().name()));
  field->setFont(uiFont(13));
}

void fillWithCanvas(QWidget* widget) {
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, Palette::canvas());
  widget->setPalette(palette);
}

}  // namespace orvallo

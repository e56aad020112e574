#include "ui/shell/page_heading.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/palette.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

PageHeading::PageHeading(std::string eyebrow, std::string title, std::string subtitle,
                         QWidget* parent)
    : QWidget(parent),
      eyebrow_(std::move(eyebrow)),
      title_(std::move(title)),
      subtitle_(std::move(subtitle)),
      eyebrowLabel_(makeLabel(this, "pageHeadingEyebrow",
                              uiFont(10, QFont::DemiBold, FontDesign::standard, 2.2),
                              Palette::muted())),
      titleLabel_(makeLabel(this, "pageHeadingTitle",
                            uiFont(34, QFont::DemiBold, FontDesign::serif, -0.8), Palette::ink())),
      subtitleLabel_(makeLabel(this, "pageHeadingSubtitle", uiFont(13), Palette::muted())) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(eyebrowLabel_);
  layout->addWidget(titleLabel_);
  layout->addWidget(subtitleLabel_);
  subtitleLabel_->setWordWrap(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  retranslate();
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this,
          &PageHeading::retranslate);
}

QVBoxLayout* PageHeading::startPage(QWidget* page, const char* objectName, std::string eyebrow,
                                    std::string title, std::string subtitle) {
  page->setObjectName(objectName);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(24);
  column->addWidget(
      new PageHeading(std::move(eyebrow), std::move(title), std::move(subtitle), page));
  return column;
}

void PageHeading::retranslate() {
  eyebrowLabel_->setText(uiText(eyebrow_).toUpper());
  titleLabel_->setText(uiText(title_));
  subtitleLabel_->setText(uiText(subtitle_));
}

}  // namespace orvallo

/*
 * Builds a centred column of a symbol image, a title and a wrapped message. The title and message
 * are held as keys and translated in retranslate, which runs at construction, on each interface
 * language change, and whenever setTitle or setMessage replaces a key, so a new key shows at once
 * and follows later language switches.
 */
#include "ui/pages/dictionary/page_empty_state.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/palette.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

PageEmptyState::PageEmptyState(QString symbol, std::string title, std::string message,
                               QWidget* parent)
    : QWidget(parent),
      titleKey_(std::move(title)),
      messageKey_(std::move(message)),
      title_(makeLabel(this, "emptyStateTitle", uiFont(23, QFont::Medium, FontDesign::serif),
                       Palette::ink())),
      message_(makeLabel(this, "emptyStateMessage", uiFont(13), secondaryTextColour())) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 60, 0, 60);
  stack->setSpacing(16);
  auto* image = new QLabel(this);
  image->setObjectName("emptyStateSymbol");
  // The symbol name is kept as a property beside the drawn image.
  image->setProperty("symbol", symbol);
  // The pixmap is drawn once, here, at the application's device pixel ratio; later language
  // changes do not redraw it.
  image->setPixmap(symbolPixmap(symbol, 32, secondaryTextColour(), SymbolWeight::regular,
                                qApp->devicePixelRatio()));
  stack->addWidget(image, 0, Qt::AlignHCenter);
  title_->setAlignment(Qt::AlignHCenter);
  stack->addWidget(title_, 0, Qt::AlignHCenter);
  message_->setAlignment(Qt::AlignHCenter);
  message_->setWordWrap(true);
  stack->addWidget(message_);
  // The block takes the full width but never grows taller than its contents need.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  retranslate();
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this,
          &PageEmptyState::retranslate);
}

void PageEmptyState::setTitle(std::string title) {
  titleKey_ = std::move(title);
  retranslate();
}

void PageEmptyState::setMessage(std::string message) {
  messageKey_ = std::move(message);
  retranslate();
}

void PageEmptyState::retranslate() {
  title_->setText(uiText(titleKey_));
  message_->setText(uiText(messageKey_));
}

}  // namespace orvallo

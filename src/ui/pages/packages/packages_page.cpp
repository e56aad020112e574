/*
 * Builds the offline packages page as one column: the heading, the package switcher, the package
 * choices and a card of notes, all sharing one AppStore. The notes card holds one wrapping label
 * per entry in kNotes. Those entries are English keys looked up through uiText, and the card fills
 * them again whenever the interface language changes.
 */
#include "ui/pages/packages/packages_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "ui/pages/packages/package_choices.h"
#include "ui/pages/packages/package_switcher.h"
#include "ui/shell/card.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/page_heading.h"
#include "ui/shell/palette.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {

// English keys, translated only when shown. Adding an entry adds a label, since notesCard builds
// one label per element.
constexpr const char* kNotes[] = {
    "On an 8 GB device, choose Everyday for lighter use or Precision for more capable writing "
    "assistance. Speech recognition is matched to your languages. Accuracy and speed vary with "
    "your voice and device.",
    "You can keep both packages. Download each once, then switch without downloading again. Your "
    "history and vocabulary stay the same.",
    "Writing assistance runs in the foreground app. Keyboard dictation uses offline speech "
    "recognition.",
};

Card* notesCard(QWidget* parent) {
  auto* card = new Card(parent);
  card->setObjectName("packageNotes");
  QVBoxLayout* body = card->body();
  body->setSpacing(12);
  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  auto* symbol = new QLabel(card);
  symbol->setPixmap(symbolPixmap("iphone.and.arrow.forward", 15, secondaryTextColour(),
                                 SymbolWeight::regular, qApp->devicePixelRatio()));
  header->addWidget(symbol, 0, Qt::AlignVCenter);
  QLabel* title =
      makeLabel(card, "notesTitle", textStyleFont(TextStyle::headline), secondaryTextColour());
  header->addWidget(title, 0, Qt::AlignVCenter);
  header->addStretch(1);
  body->addLayout(header);
  std::vector<QLabel*> notes;
  // One label per note, so notes.size() equals std::size(kNotes) and the indices used in
  // retranslate stay in range.
  for (std::size_t i = 0; i < std::size(kNotes); ++i) {
    QLabel* label =
        makeLabel(card, "note", textStyleFont(TextStyle::subheadline), secondaryTextColour(), true);
    body->addWidget(label);
    notes.push_back(label);
  }
  // Captures the label pointers by value. The labels are children of the card, and the connection
  // below uses the card as its context, so the connection ends when the labels are destroyed.
  auto retranslate = [title, notes] {
    title->setText(uiText("Made for your device"));
    for (std::size_t i = 0; i < notes.size(); ++i) notes[i]->setText(uiText(kNotes[i]));
  };
  // Fills the texts once now; later changes arrive through languageChanged.
  retranslate();
  QObject::connect(&InterfaceText::instance(), &InterfaceText::languageChanged, card, retranslate);
  return card;
}

}  // namespace

// Returns a widget with no parent, so the caller owns it. Widgets are added in display order, top
// to bottom.
QWidget* makePackagesPage(AppStore& store) {
  auto* page = new QWidget;
  page->setObjectName("packagesPage");
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(24);
  column->addWidget(new PageHeading(
      "Ready to go offline", "One download. Your choice.",
      "Both packages include speech recognition and writing assistance. Download once, then use "
      "them offline.",
      page));
  column->addWidget(new PackageSwitcherView(store, page));
  column->addWidget(makePackageChoices(store, page));
  column->addWidget(notesCard(page));
  return page;
}

}  // namespace orvallo

/*
 * Lists the regions in the order of language_choices, filtered by the search, each with its
 * localised name, its default languages when it has any, and a check on the current one. Choosing
 * a row applies the region through applyRegion and then emits closeRequested; the language sheet
 * takes the picker away over a queued connection. The search, preference changes and the interface
 * language post a rebuild, and the constructor builds the list once at once.
 */
#include "ui/pages/languages/region_picker_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "model/language_region.h"
#include "ui/pages/languages/language_choices.h"
#include "ui/pages/languages/list_parts.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/palette.h"
#include "ui/shell/post_once.h"
#include "ui/shell/symbols.h"

namespace orvallo {

namespace choices = language_choices;
namespace parts = list_parts;

// Back only emits closeRequested; the owner removes the picker.
RegionPickerView::RegionPickerView(AppStore& store, QWidget* parent)
    : QWidget(parent), store_(store), search_(new QLineEdit), scroll_(new QScrollArea) {
  auto* bar = new QHBoxLayout;
  auto* back = new QPushButton(symbolIcon("chevron.left", Palette::ink()), uiText("Back"));
  back->setObjectName("regionBack");
  back->setFlat(true);
  back->setCursor(Qt::PointingHandCursor);
  connect(back, &QPushButton::clicked, this, &RegionPickerView::closeRequested);
  bar->addWidget(back);
  bar->addStretch(1);
  QLabel* title = parts::text(uiText("Regional suggestions"), uiFont(17, QFont::DemiBold),
                              Palette::ink(), false);
  title->setObjectName("regionPickerTitle");
  bar->addWidget(title);
  bar->addStretch(1);
  // Spacing as wide as the back button balances it, so the title stays centred between the two
  // stretches.
  bar->addSpacing(back->sizeHint().width());
  parts::searchableList(this, bar, search_, "regionSearch", uiText("Search regions"), scroll_,
                        "regionList");

  connect(search_, &QLineEdit::textChanged, this, &RegionPickerView::scheduleRebuild);
  connect(&store_, &AppStore::preferencesChanged, this, &RegionPickerView::scheduleRebuild);
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this,
          &RegionPickerView::scheduleRebuild);
  rebuild();
}

// Row names are "region:" plus the id, so mid(7) strips the seven-character prefix:
// "region:custom" gives "custom". The list is empty before any content exists.
QStringList RegionPickerView::shownRegionIDs() const {
  QStringList ids;
  if (scroll_->widget() == nullptr) return ids;
  for (const QPushButton* row : scroll_->widget()->findChildren<QPushButton*>()) {
    if (row->objectName().startsWith("region:")) ids << row->objectName().mid(7);
  }
  return ids;
}

void RegionPickerView::scheduleRebuild() {
  postOnce(this, rebuildScheduled_, [this] { rebuild(); });
}

// Replaces the whole content on each call and keeps no scroll anchor.
void RegionPickerView::rebuild() {
  const AppPreferences& preferences = store_.preferences();
  const std::string search = search_->text().toStdString();

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 4, 0, 20);
  column->setSpacing(12);
  QLabel* caption = parts::note(
      uiText("A region applies a suggested starting combination. You can change it to any three "
             "languages. Suggestions do not represent everyone in a region."),
      content);
  caption->setObjectName("regionCaption");
  column->addWidget(caption);

  parts::Section s = parts::section({}, content);
  int shown = 0;
  for (const LanguageRegion* region : choices::regionOrder()) {
    const std::string name = choices::regionName(preferences, *region);
    // A region matches by its title or by its name in the interface language.
    if (!choices::matchesSearch(search, {region->title, name})) continue;
    ++shown;
    auto* row = new parts::RowButton;
    row->setObjectName(QStringLiteral("region:") + QString::fromStdString(region->id));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    QLabel* nameLabel =
        parts::text(QString::fromStdString(name), uiFont(14), Palette::ink(), false);
    nameLabel->setObjectName("regionName");
    nameLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    lines->addWidget(nameLabel);
    const std::vector<SpeechLanguage> defaults = region->defaultSelection();
    if (!defaults.empty()) {
      QStringList titles;
      for (SpeechLanguage language : defaults)
        titles << QString::fromStdString(store_.languageTitle(language));
      QLabel* languages = parts::note(titles.join(QStringLiteral(" + ")));
      languages->setWordWrap(false);
      languages->setObjectName("regionLanguages");
      languages->setAttribute(Qt::WA_TransparentForMouseEvents);
      lines->addWidget(languages);
    }
    row->row()->addLayout(lines);
    row->row()->addStretch(1);
    const bool current = region->id == preferences.languageRegion;
    row->setProperty("current", current);
    if (current) {
      QLabel* check = parts::symbol("checkmark", 16, Palette::ink());
      check->setObjectName("regionCheck");
      row->row()->addWidget(check);
    }
    // 36 pixels for a name alone, 50 when the default-languages line sits under it.
    row->setFixedHeight(defaults.empty() ? 36 : 50);
    // Applying writes the preferences, which also schedules rebuilds of this picker and of the
    // language list; the close request follows.
    connect(row, &QPushButton::clicked, this, [this, region] {
      choices::applyRegion(store_, *region);
      emit closeRequested();
    });
    s.rows->addWidget(row);
  }
  // When no region matches, the empty section is deleted so that no empty white box shows; the
  // caption still does.
  if (shown > 0)
    column->addWidget(s.widget);
  else
    delete s.widget;
  column->addStretch(1);
  scroll_->setWidget(content);
}

}  // namespace orvallo

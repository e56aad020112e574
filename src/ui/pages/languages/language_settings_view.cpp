/*
 * Shows the spoken-language sheet as a stacked widget. Its first page holds a title bar, a search
 * field and a scrolling list, and its second page, only while pushed, holds the region picker.
 * Store signals, search edits and interface-language changes all go through scheduleRebuild, and
 * each rebuild replaces the whole list widget with one freshly built from the preferences, then
 * restores the scroll position. Every row action writes the preferences through language_choices
 * or the store. The resulting change signal brings the rebuild, so the view never patches rows in
 * place. presentSpokenLanguageSheet wraps the view in a window-modal dialog that accepts when the
 * view asks to be dismissed.
 */
#include "ui/pages/languages/language_settings_view.h"

#include <algorithm>
#include <optional>

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "inference/engine/regional_language_detection.h"
#include "model/language_region.h"
#include "ui/pages/languages/language_choices.h"
#include "ui/pages/languages/list_parts.h"
#include "ui/pages/languages/region_picker_view.h"
#include "ui/pages/languages/spoken_language_sheet.h"
#include "ui/pages/settings/toggle_switch.h"
#include "ui/shell/action_style.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/palette.h"
#include "ui/shell/post_once.h"
#include "ui/shell/symbols.h"

namespace orvallo {

namespace choices = language_choices;
namespace parts = list_parts;

namespace {

// Joins the store's titles of the languages in the given order with " + ", so two languages give
// "A + B", one gives just its title and an empty list gives an empty string.
QString joinedTitles(const AppStore& store, const std::vector<SpeechLanguage>& languages) {
  QStringList names;
  for (SpeechLanguage language : languages)
    names << QString::fromStdString(store.languageTitle(language));
  return names.join(QStringLiteral(" + "));
}

// A named action button in ActionStyle's false variant, where Done uses true; the object name lets
// it be found by name.
QPushButton* plainButton(const QString& text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  ActionStyle::apply(button, false);
  return button;
}

}  // namespace

// The list page, title, Done button, search field and scroll area start without a parent and are
// reparented when the layouts and the stack take them.
LanguageSettingsView::LanguageSettingsView(AppStore& store, QWidget* parent)
    : QWidget(parent),
      store_(store),
      stack_(new QStackedWidget(this)),
      listPage_(new QWidget),
      title_(parts::text(uiText("Spoken languages"), uiFont(17, QFont::DemiBold), Palette::ink(),
                         false)),
      done_(new QPushButton(uiText("Done"))),
      search_(new QLineEdit),
      scroll_(new QScrollArea) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(stack_);

  auto* bar = new QHBoxLayout;
  title_->setObjectName("languageSheetTitle");
  bar->addWidget(title_);
  bar->addStretch(1);
  done_->setObjectName("doneButton");
  ActionStyle::apply(done_, true);
  bar->addWidget(done_);
  // Lays out listPage_ with the bar, the search field and the scroll area before the page goes
  // onto the stack as its first widget.
  parts::searchableList(listPage_, bar, search_, "languageSearch", uiText("Search languages"),
                        scroll_, "languageList");
  // presentSpokenLanguageSheet focuses the view, so through this proxy the search field is what
  // takes the keyboard.
  setFocusProxy(search_);
  stack_->addWidget(listPage_);

  connect(done_, &QPushButton::clicked, this, &LanguageSettingsView::dismissRequested);
  connect(search_, &QLineEdit::textChanged, this, [this] {
    anchorRow_.clear();  // only a click keeps its row in place
    scheduleRebuild();
  });
  // Any of these four store signals leads to one posted rebuild; phase matters because idle
  // enables the detection switch and the punctuation button.
  for (auto signal : {&AppStore::preferencesChanged, &AppStore::phaseChanged,
                      &AppStore::installedSpeechChanged, &AppStore::installedTextChanged})
    connect(&store_, signal, this, &LanguageSettingsView::scheduleRebuild);
  // The texts built here are updated in place; everything inside the list picks up the new
  // interface language from the rebuild.
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this, [this] {
    title_->setText(uiText("Spoken languages"));
    done_->setText(uiText("Done"));
    search_->setPlaceholderText(uiText("Search languages"));
    scheduleRebuild();
  });
  // Built synchronously once, so the sheet is not empty until the first posted rebuild runs.
  rebuild();
}

// A second call while a picker is pushed does nothing. The close request is queued because the
// picker emits it from its own click handler, and that handler must return before the picker is
// removed and deleted.
void LanguageSettingsView::openRegionPicker() {
  if (picker_) return;
  picker_ = new RegionPickerView(store_);
  stack_->addWidget(picker_);
  stack_->setCurrentWidget(picker_);
  picker_->setFocus();
  connect(picker_, &RegionPickerView::closeRequested, this,
          &LanguageSettingsView::closeRegionPicker, Qt::QueuedConnection);
}

// Shows the list before removing the picker from the stack, so the stack never falls back to
// another page. deleteLater defers deletion past any event still being delivered to the picker,
// and a call without a picker does nothing.
void LanguageSettingsView::closeRegionPicker() {
  if (!picker_) return;
  stack_->setCurrentWidget(listPage_);
  search_->setFocus();
  stack_->removeWidget(picker_);
  picker_->deleteLater();
  picker_ = nullptr;
}

void LanguageSettingsView::scheduleRebuild() {
  // Rows are rebuilt after the click that changed them has been delivered.
  postOnce(this, rebuildScheduled_, [this] { rebuild(); });
}

void LanguageSettingsView::rebuild() {
  // Sections above the clicked row grow or shrink with the choice (the language order): the
  // list scrolls by as much, so that the row stays under the pointer for a second click.
  // Without a clicked row the offset itself is kept.
  const int position = scroll_->verticalScrollBar()->value();
  // anchorTop is the clicked row's distance from the top of the viewport before the rebuild: a row
  // at y 600 in content scrolled to 400 gives 200.
  std::optional<int> anchorTop;
  if (QWidget* old = scroll_->widget(); old != nullptr && !anchorRow_.isEmpty()) {
    if (auto* row = old->findChild<QWidget*>(anchorRow_))
      anchorTop = row->mapTo(old, QPoint(0, 0)).y() - position;
  }
  // The scroll area owns the new content and destroys the old one, together with its rows, when a
  // new widget is set.
  scroll_->setWidget(buildList());
  // The new content has no geometry yet, so the scroll value is set on the next turn of the event
  // loop, after pending layout requests are forced through. anchor is copied because anchorRow_ is
  // cleared below. If the row from the example now sits at 680 because a section above grew by 80,
  // the value becomes 480 and the row stays 200 below the top.
  QTimer::singleShot(0, scroll_, [this, position, anchorTop, anchor = anchorRow_] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget* content = scroll_->widget();
    // Without an anchor, or if the row is not in the new content, the previous offset is restored
    // unchanged.
    QWidget* row = anchorTop && content != nullptr ? content->findChild<QWidget*>(anchor) : nullptr;
    scroll_->verticalScrollBar()->setValue(
        row != nullptr ? row->mapTo(content, QPoint(0, 0)).y() - *anchorTop : position);
  });
  // Cleared at once, so a rebuild caused by some other signal keeps the plain offset.
  anchorRow_.clear();
}

// Switches the main page first; the presenter then accepts the dialog, which is parented to the
// window rather than to the page it leaves.
void LanguageSettingsView::openOfflinePackages() {
  store_.setPage(AppPage::models);
  emit dismissRequested();
}

// Builds a new content widget from the current preferences each time. The caller takes ownership
// through setWidget, and no widget or row survives between calls.
QWidget* LanguageSettingsView::buildList() {
  const AppPreferences& preferences = store_.preferences();
  const std::vector<SpeechLanguage> selection = choices::selection(preferences);
  const LanguageRegion& region = LanguageRegion::lookup(preferences.languageRegion);
  // The detection switch and the punctuation action are disabled unless the recording phase is
  // idle.
  const bool idle = store_.phase() == RecordingPhase::idle;

  auto* content = new QWidget;
  content->setObjectName("languageListContent");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 4, 0, 20);
  column->setSpacing(18);

  // Detection, the summary, the region and automatic detection.
  {
    parts::Section s = parts::section({}, content);
    // With qwenSpeech, a note replaces the detection switch, and the stored detectLanguagesFirst
    // value is left as it is.
    if (preferences.speechModel == SpeechModel::qwenSpeech) {
      QLabel* note =
          parts::note(uiText("Language detection is built into this speech package. Other spoken "
                             "languages stay in their original form."));
      note->setObjectName("builtInDetectionNote");
      s.rows->addWidget(note);
    } else {
      auto* toggle = new ToggleSwitch;
      toggle->setObjectName("detectLanguagesFirst");
      toggle->setText(uiText("Detect languages before transcribing"));
      toggle->setChecked(preferences.detectLanguagesFirst);
      toggle->setEnabled(idle);
      // Writes a copy of the whole preferences with one field changed; the switch's checked state
      // comes back from the preferences on the rebuild that follows.
      connect(toggle, &ToggleSwitch::clicked, this, [this](bool on) {
        AppPreferences changed = store_.preferences();
        changed.detectLanguagesFirst = on;
        store_.setPreferences(std::move(changed));
      });
      s.rows->addWidget(toggle);
    }
    s.rows->addWidget(parts::note(
        uiText("Compares spoken audio with regional languages and other supported languages. "
               "Mixed speech stays open to more than one language. Detection may add processing "
               "time and can still make mistakes.")));
    const std::vector<SpeechLanguage> candidates =
        regional_language_detection::candidateLanguages(selection, preferences.languageRegion);
    // The reference-languages row appears only while detection is on and the regional candidates
    // are not empty.
    if (preferences.detectLanguagesFirst && !candidates.empty()) {
      auto* row = new QHBoxLayout;
      row->addWidget(
          parts::text(uiText("Regional reference languages"), uiFont(13), Palette::ink(), false));
      row->addStretch(1);
      QLabel* value =
          parts::text(joinedTitles(store_, candidates), uiFont(13), Palette::muted(), false);
      value->setObjectName("referenceLanguages");
      row->addWidget(value);
      s.rows->addLayout(row);
    }
    s.rows->addWidget(parts::divider());
    QLabel* summary = parts::text(QString::fromStdString(store_.spokenLanguagesSummary()),
                                  uiFont(15, QFont::DemiBold), Palette::ink());
    summary->setObjectName("spokenLanguagesSummary");
    s.rows->addWidget(summary);
    s.rows->addWidget(
        parts::note(uiText("Choose one to three spoken languages. You can mix them in a sentence. "
                           "Recognition may still make mistakes; check the result.")));

    // The row shows the current region's localised name and pushes the picker inside the sheet
    // instead of opening another window.
    auto* regionRow = new parts::RowButton;
    regionRow->setObjectName("regionalSuggestions");
    regionRow->row()->addWidget(
        parts::text(uiText("Regional suggestions"), uiFont(14), Palette::ink(), false));
    regionRow->row()->addStretch(1);
    QLabel* regionValue =
        parts::text(QString::fromStdString(choices::regionName(preferences, region)), uiFont(14),
                    Palette::muted(), false);
    regionValue->setObjectName("regionalSuggestionsValue");
    regionRow->row()->addWidget(regionValue);
    regionRow->row()->addWidget(parts::symbol("chevron.right", 14, Palette::muted()));
    connect(regionRow, &QPushButton::clicked, this, &LanguageSettingsView::openRegionPicker);
    s.rows->addWidget(regionRow);

    auto* autoRow = new parts::RowButton;
    autoRow->setObjectName("autoDetect");
    QLabel* autoSymbol =
        parts::symbol(selection.empty() ? "checkmark.circle.fill" : "circle", 18, Palette::ink());
    autoSymbol->setObjectName("autoDetectSymbol");
    autoRow->row()->addWidget(autoSymbol);
    autoRow->row()->addWidget(
        parts::text(uiText("Auto-detect"), uiFont(14), Palette::ink(), false));
    autoRow->row()->addStretch(1);
    // Writes the empty list, which writeSelection stores as automatic detection; clicking while
    // already automatic still writes.
    connect(autoRow, &QPushButton::clicked, this, [this] { choices::writeSelection(store_, {}); });
    s.rows->addWidget(autoRow);
    s.rows->addWidget(parts::note(
        uiText("Regions only suggest languages; no location permission is needed. You can change "
               "them freely. Speech and text are processed on your device.")));
    column->addWidget(s.widget);
  }

  // The order of the chosen languages.
  if (!selection.empty()) {
    parts::Section s = parts::section(uiText("Language order"), content);
    s.widget->setObjectName("languageOrder");
    // Indexed by offset, which the loop keeps below 3, so at most three order rows appear.
    static const char* const kCaptions[] = {"Primary language", "Second language",
                                            "Third language"};
    for (std::size_t offset = 0; offset < selection.size() && offset < 3; ++offset) {
      auto* row = new QHBoxLayout;
      auto* names = new QVBoxLayout;
      names->setSpacing(2);
      names->addWidget(parts::note(uiText(kCaptions[offset])));
      QLabel* name = parts::text(QString::fromStdString(store_.languageTitle(selection[offset])),
                                 uiFont(14), Palette::ink(), false);
      // Object names carry the offset, for example "orderLanguage-0" for the primary language.
      name->setObjectName(QStringLiteral("orderLanguage-%1").arg(offset));
      names->addWidget(name);
      row->addLayout(names);
      row->addStretch(1);
      // The primary row has no move button; offsets 1 and 2 get one, matching the range
      // moveLanguageEarlier accepts.
      if (offset > 0) {
        auto* up = new QPushButton;
        up->setObjectName(QStringLiteral("moveLanguageEarlier-%1").arg(offset));
        up->setIcon(symbolIcon("arrow.up", Palette::ink()));
        up->setAccessibleName(uiText("Move language earlier"));
        up->setToolTip(uiText("Move language earlier"));
        up->setFlat(true);
        up->setCursor(Qt::PointingHandCursor);
        connect(up, &QPushButton::clicked, this,
                [this, offset] { choices::moveLanguageEarlier(store_, offset); });
        row->addWidget(up);
      }
      s.rows->addLayout(row);
    }
    s.rows->addWidget(
        parts::note(uiText("Your choices guide the offline package match. "
                           "Interface language does not change recognition.")));
    // The update action appears only while the store reports a speech-model upgrade, and leads to
    // the offline packages like the compare button.
    if (store_.speechModelUpgradeAvailable()) {
      QPushButton* update = plainButton(uiText("Update speech for mixed languages"),
                                        "updateSpeechForMixedLanguages", content);
      connect(update, &QPushButton::clicked, this, &LanguageSettingsView::openOfflinePackages);
      s.rows->addWidget(update, 0, Qt::AlignLeft);
    }
    column->addWidget(s.widget);
  }

  // Every language, the region's suggestions first, filtered by the search.
  {
    // The header carries the selected count out of three, substituted for %lld.
    parts::Section s =
        parts::section(InterfaceText::instance().format("Spoken languages · %lld/3",
                                                        {static_cast<long long>(selection.size())}),
                       content);
    s.widget->setObjectName("spokenLanguageList");
    s.header->setObjectName("spokenLanguagesHeader");
    const std::string search = search_->text().toStdString();
    for (SpeechLanguage language : choices::languageRows(region)) {
      const std::string title = store_.languageTitle(language);
      // A row matches if the search is found in its stored text, its English name or its localised
      // title.
      if (!choices::matchesSearch(search, {std::string(storedText(language)),
                                           std::string(englishName(language)), title}))
        continue;
      const bool selected =
          std::find(selection.begin(), selection.end(), language) != selection.end();
      const bool suggested = std::find(region.suggestions.begin(), region.suggestions.end(),
                                       language) != region.suggestions.end();
      // A selected row stays clickable so it can be removed. Once three are chosen, unselected
      // rows are disabled and drawn in muted ink, and RowButton paints them at reduced opacity.
      const bool enabled = selected || selection.size() < 3;
      auto* row = new parts::RowButton;
      // "language:" plus the stored text is the name anchorRow_ records on click and findChild
      // looks up after the rebuild, so it must stay unique per language.
      row->setObjectName(QStringLiteral("language:") +
                         QString::fromUtf8(storedText(language).data(),
                                           static_cast<int>(storedText(language).size())));
      row->setProperty("selected", selected);
      row->setProperty("suggested", suggested);
      row->setEnabled(enabled);
      const QColor ink = enabled ? Palette::ink() : Palette::muted();
      row->row()->addWidget(parts::symbol(selected ? "checkmark.circle.fill" : "circle", 18, ink));
      row->row()->addWidget(parts::text(QString::fromStdString(title), uiFont(14), ink, false));
      row->row()->addStretch(1);
      if (suggested) {
        QLabel* mark = parts::note(uiText("Suggested"));
        mark->setWordWrap(false);
        mark->setObjectName("suggested");
        row->row()->addWidget(mark);
      }
      // selected is the state at build time. This holds because every write triggers a rebuild
      // before the next click can reach a row.
      connect(row, &QPushButton::clicked, this, [this, row, language, selected] {
        anchorRow_ = row->objectName();
        choices::toggleLanguage(store_, language, selected);
      });
      s.rows->addWidget(row);
    }
    column->addWidget(s.widget);
  }

  // The note appears only when the region lists languages that are not offered as separate
  // options.
  if (!region.unavailable.empty()) {
    parts::Section s = parts::section({}, content);
    QLabel* note = parts::note(uiText(
        "Additional regional languages are not yet available as separate recognition options."));
    note->setObjectName("unavailableNote");
    s.rows->addWidget(note);
    column->addWidget(s.widget);
  }

  {
    parts::Section s = parts::section(uiText("Cantonese and mixed languages"), content);
    s.rows->addWidget(parts::note(
        uiText("Precision offers more capable Cantonese and mixed-language recognition on "
               "supported devices. Results still depend on pronunciation and context; please "
               "check your transcript.")));
    QPushButton* compare =
        plainButton(uiText("Compare offline packages"), "compareOfflinePackages", content);
    connect(compare, &QPushButton::clicked, this, &LanguageSettingsView::openOfflinePackages);
    s.rows->addWidget(compare, 0, Qt::AlignLeft);
    column->addWidget(s.widget);
  }

  {
    parts::Section s = parts::section(uiText("Punctuation"), content);
    s.rows->addWidget(parts::note(
        uiText("Adds punctuation while preserving your words. Writing assistance runs with the "
               "main app open; the keyboard uses punctuation from speech recognition. Your "
               "original text is always kept.")));
    QPushButton* punctuation =
        plainButton(uiText("Use punctuation only"), "usePunctuationOnly", content);
    // Disabled unless idle; the click makes the two preference writes of usePunctuationOnly.
    punctuation->setEnabled(idle);
    connect(punctuation, &QPushButton::clicked, this,
            [this] { choices::usePunctuationOnly(store_); });
    s.rows->addWidget(punctuation, 0, Qt::AlignLeft);
    column->addWidget(s.widget);
  }
  column->addStretch(1);
  return content;
}

QDialog* presentSpokenLanguageSheet(AppStore& store, QWidget* parent) {
  // Over the window, never owned by the page that opened it: the sheet's own buttons may show
  // another page, and the page left goes away while the sheet is still delivering the click.
  auto* dialog = new QDialog(parent != nullptr ? parent->window() : nullptr);
  dialog->setObjectName("spokenLanguageSheet");
  // open() returns at once. Accepting the dialog closes it, which deletes it and the view inside
  // it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(uiText("Spoken languages"));
  fillWithCanvas(dialog);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new LanguageSettingsView(store, dialog);
  layout->addWidget(view);
  view->setFocus();
  // Done and both offline-package actions end here, so each of them closes the sheet.
  QObject::connect(view, &LanguageSettingsView::dismissRequested, dialog, &QDialog::accept);
  dialog->setMinimumSize(300, 440);
  dialog->resize(520, 700);
  dialog->open();
  return dialog;
}

// Opens the sheet and drops the dialog pointer; the dialog deletes itself when closed.
void openSpokenLanguageSheet(AppStore& store, QWidget* parent) {
  presentSpokenLanguageSheet(store, parent);
}

}  // namespace orvallo

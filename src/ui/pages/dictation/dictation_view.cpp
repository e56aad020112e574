/*
 * Builds the dictation page as one column: the heading, two banner buttons, the package switcher,
 * the recorder card, the result card or the empty state, and a centred privacy line. refresh reads
 * the store and re-derives which parts show and what the banners and privacy line say. It runs on
 * the store signals that change these and when the interface language changes. followPhase
 * remembers the previous recording phase. When a run that worked on speech or text returns to idle
 * with text, the page scrolls the result card into view and focuses its first action once layout
 * has run.
 */
#include "ui/pages/dictation/dictation_view.h"

#include <utility>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "ui/pages/dictation/empty_state.h"
#include "ui/pages/dictation/recorder_card.h"
#include "ui/pages/dictation/result_card.h"
#include "ui/pages/packages/package_switcher.h"
#include "ui/shell/action_style.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/page_heading.h"
#include "ui/shell/palette.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {

// Secondary action style with a 14-pixel icon. The text is set in refresh, so it follows the
// interface language.
QPushButton* bannerButton(QWidget* parent, const char* name, const char* symbol) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  ActionStyle::apply(button, false);
  button->setIcon(symbolIcon(symbol, Palette::ink()));
  button->setIconSize(QSize(14, 14));
  return button;
}

}  // namespace

DictationView::DictationView(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {
  setObjectName("dictationPage");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(24);

  column->addWidget(
      new PageHeading("Less typing. More thinking.", "Let your thoughts flow.",
                      "Speak naturally. Turn your voice into words that sound like you.", this));

  setupBanner_ = bannerButton(this, "finishSetup", "checklist");
  connect(setupBanner_, &QPushButton::clicked, this, [this] { store_.setShowSetup(true); });
  column->addWidget(setupBanner_, 0, Qt::AlignHCenter);

  mixedBanner_ = bannerButton(this, "updateSpeechForMixedLanguages", "arrow.down.circle");
  connect(mixedBanner_, &QPushButton::clicked, this, [this] { store_.setPage(AppPage::models); });
  column->addWidget(mixedBanner_, 0, Qt::AlignHCenter);

  switcher_ = new PackageSwitcherView(store_, this);
  column->addWidget(switcher_);

  recorder_ = new RecorderCard(store_, this);
  column->addWidget(recorder_);

  result_ = new ResultCard(store_, this);
  column->addWidget(result_);
  empty_ = new EmptyState(this);
  column->addWidget(empty_);

  // Privacy line, centred.
  auto* privacyRow = new QHBoxLayout;
  privacyRow->setSpacing(7);
  privacyRow->addStretch(1);
  auto* lock = new QLabel(this);
  lock->setPixmap(symbolPixmap("lock.fill", 9, Palette::muted(), SymbolWeight::regular,
                               qApp->devicePixelRatio()));
  privacyRow->addWidget(lock, 0, Qt::AlignVCenter);
  privacy_ = makeLabel(this, "privacyLine", uiFont(10), Palette::muted());
  privacyRow->addWidget(privacy_, 0, Qt::AlignVCenter);
  privacyRow->addStretch(1);
  column->addLayout(privacyRow);

  // Each listed store signal re-runs the whole refresh.
  for (auto signal : {&AppStore::installedSpeechChanged, &AppStore::installedTextChanged,
                      &AppStore::preferencesChanged, &AppStore::microphoneAuthorizedChanged,
                      &AppStore::textChanged}) {
    connect(&store_, signal, this, &DictationView::refresh);
  }
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this,
          &DictationView::refresh);
  // Seeded before the connection, so the first phase change is compared with the real previous
  // phase.
  phase_ = store_.phase();
  connect(&store_, &AppStore::phaseChanged, this, &DictationView::followPhase);
  refresh();
}

void DictationView::followPhase() {
  // Stores the new phase and keeps the old one for the comparison below.
  const RecordingPhase previous = std::exchange(phase_, store_.phase());
  // A run that worked on speech or text has ended; a cancelled recording has produced nothing.
  const bool runEnded =
      phase_ == RecordingPhase::idle &&
      (previous == RecordingPhase::detectingLanguages || previous == RecordingPhase::transcribing ||
       previous == RecordingPhase::polishing);
  // An empty text reveals nothing, because the result card is hidden then.
  if (runEnded && !store_.text().empty()) revealResult();
}

void DictationView::revealResult() {
  // After the layouts have placed the card that has just appeared: the page scrolls until the
  // whole card shows, and the keyboard is on its first action.
  QTimer::singleShot(0, this, [this] {
    // The result may have been hidden again before this deferred call runs.
    if (result_->isHidden()) return;
    // Flushes pending layout requests so the new card has its final geometry before the scroll
    // area measures it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Scrolls the nearest enclosing scroll area, with a 24-pixel margin above and below the card.
    // Without one the card is still focused.
    for (QWidget* outer = parentWidget(); outer != nullptr; outer = outer->parentWidget()) {
      if (auto* area = qobject_cast<QScrollArea*>(outer)) {
        area->ensureWidgetVisible(result_, 0, 24);
        break;
      }
    }
    result_->focusPrimaryAction();
  });
}

void DictationView::refresh() {
  const AppPreferences& preferences = store_.preferences();
  const bool speech = store_.installedSpeech().contains(preferences.speechModel);
  const bool text = store_.installedText().contains(preferences.textModel);
  setupBanner_->setText(uiText("Finish setup · microphone & offline packages"));
  // Hidden only when both preferred packages are installed and the microphone is authorized.
  setupBanner_->setVisible(!(speech && text && store_.microphoneAuthorized()));
  mixedBanner_->setText(uiText("Update speech for mixed languages"));
  mixedBanner_->setVisible(store_.speechModelUpgradeAvailable());
  // The package switcher needs both preferred packages installed.
  switcher_->setVisible(speech && text);
  // A text of spaces only is a result too.
  const bool hasResult = !store_.text().empty();
  // Exactly one of the result card and the empty state shows.
  result_->setVisible(hasResult);
  empty_->setVisible(!hasResult);
  // The second sentence depends on whether history is kept.
  privacy_->setText(uiText(preferences.keepHistory
                               ? "Audio is deleted after processing. History is saved on this "
                                 "device."
                               : "Audio is deleted after processing. History saving is paused."));
}

}  // namespace orvallo

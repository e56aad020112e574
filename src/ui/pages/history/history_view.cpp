#include "ui/pages/history/history_view.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "ui/pages/dictionary/page_empty_state.h"
#include "ui/pages/history/history_card.h"
#include "ui/shell/action_style.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/page_heading.h"
#include "ui/shell/palette.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {

constexpr char kEmptyTitle[] = "A fresh page.";
constexpr char kKeepingMessage[] = "Your next dictation will appear here.";
constexpr char kNotKeepingMessage[] =
    "Turn on Save new dictations in Settings to keep future dictations.";
// A search that finds nothing in a history that has transcripts: the history is still there.
constexpr char kNoMatchTitle[] = "No matches.";
constexpr char kNoMatchMessage[] =
    "No transcript matches your search. Try other words, or clear the search to see your whole "
    "history.";

bool containsIgnoringCase(const std::string& text, const QString& search) {
  // Compared in composed form, so that a decomposed accent matches a composed one.
  return QString::fromStdString(text)
      .normalized(QString::NormalizationForm_C)
      .contains(search.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive);
}

}  // namespace

bool HistoryView::matches(const Transcript& transcript, const QString& search) {
  if (search.isEmpty()) return true;
  return containsIgnoringCase(transcript.text, search) ||
         containsIgnoringCase(transcript.raw, search);
}

HistoryView::HistoryView(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {
  QVBoxLayout* page = PageHeading::startPage(
      this, "historyView", "A place for your thoughts", "Words worth keeping.",
      "Your dictations are saved locally. Optional iCloud sync "
      "keeps your Mac and iPhone together.");

  auto* searchRow = new QHBoxLayout;
  search_ = new QLineEdit(this);
  search_->setObjectName("historySearch");
  search_->setClearButtonEnabled(false);
  applyFieldStyle(search_);
  searchRow->addWidget(search_, 1);
  clearAll_ = new QPushButton(this);
  clearAll_->setObjectName("clearHistory");
  clearAll_->setAutoDefault(false);
  ActionStyle::apply(clearAll_, false);
  ActionStyle::setDestructive(clearAll_);
  connect(clearAll_, &QPushButton::clicked, this, &HistoryView::askToClear);
  searchRow->addWidget(clearAll_, 0, Qt::AlignVCenter);
  page->addLayout(searchRow);

  cardsBox_ = new QWidget(this);
  cardsBox_->setObjectName("historyCards");
  cards_ = new QVBoxLayout(cardsBox_);
  cards_->setContentsMargins(0, 0, 0, 0);
  cards_->setSpacing(24);
  page->addWidget(cardsBox_);
  empty_ = new PageEmptyState("clock.arrow.circlepath", kEmptyTitle, kKeepingMessage, this);
  empty_->setObjectName("historyEmptyState");
  page->addWidget(empty_);

  connect(search_, &QLineEdit::textChanged, this, &HistoryView::refresh);
  connect(&store_, &AppStore::historyChanged, this, &HistoryView::refresh);
  connect(&store_, &AppStore::preferencesChanged, this, [this] {
    updateEmptyState();
    updateQuestions();
  });
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this,
          &HistoryView::retranslate);
  retranslate();
  refresh();
}

HistoryCard* HistoryView::cardFor(const Uuid& id) const {
  const auto it = cardsById_.find(id);
  return it == cardsById_.end() ? nullptr : it->second;
}

std::vector<HistoryCard*> HistoryView::shownCards() const {
  std::vector<HistoryCard*> shown;
  for (const Uuid& id : order_) {
    HistoryCard* card = cardFor(id);
    // A card just made is shown by its layout a moment later: what decides is the search.
    if (card != nullptr && matches(card->transcript(), search_->text())) shown.push_back(card);
  }
  return shown;
}

void HistoryView::refresh() {
  // One card per transcript: kept while its id stays in the history and given each new
  // revision, dropped when the id leaves. A card is made only once its transcript is to be
  // shown, and at most kCardsPerPass at a time: the rest follow in later passes of the event
  // loop, so that a long history never holds the window up. The layout follows the store's
  // order.
  const std::vector<Transcript>& history = store_.history();
  const QString search = search_->text();
  std::unordered_map<Uuid, HistoryCard*> kept;
  std::vector<Uuid> order;
  int budget = kCardsPerPass;
  bool unfinished = false;
  bool any = false;
  for (const Transcript& transcript : history) {
    if (kept.contains(transcript.id)) continue;  // an id listed twice keeps its first place
    const bool shown = matches(transcript, search);
    any = any || shown;
    HistoryCard* card = cardFor(transcript.id);
    if (card != nullptr) {
      card->setTranscript(transcript);
      // Only a change: showing a card lays it out at once.
      if (card->isHidden() == shown) card->setVisible(shown);
    } else if (shown && budget > 0) {
      --budget;
      // Made without a parent: the layout takes it in below and shows it with the rest.
      card = new HistoryCard(store_, transcript);
      connect(card, &HistoryCard::deleteRequested, this, &HistoryView::askToDelete);
    } else {
      unfinished = unfinished || shown;
      continue;
    }
    kept.emplace(transcript.id, card);
    order.push_back(transcript.id);
  }
  for (auto& [id, card] : cardsById_) {
    if (kept.contains(id)) continue;
    // Out of the page now, deleted later: the card's own button may be the caller.
    card->hide();
    card->setParent(nullptr);
    card->deleteLater();
  }
  cardsById_ = std::move(kept);
  if (order != order_) {
    // Cards move only where the order changed: a pass that adds cards leaves the others be.
    for (int i = 0; i < static_cast<int>(order.size()); ++i) {
      HistoryCard* card = cardsById_.at(order[i]);
      QLayoutItem* item = cards_->itemAt(i);
      if (item != nullptr && item->widget() == card) continue;
      cards_->removeWidget(card);
      cards_->insertWidget(i, card);
    }
    order_ = std::move(order);
  }
  cardsBox_->setVisible(any);
  empty_->setVisible(!any);
  searchMissed_ = !any && !history.empty();
  updateEmptyState();
  // "Clear all" concerns the whole history, never only what the search shows.
  clearAll_->setEnabled(!history.empty());
  if (unfinished && !passScheduled_) {
    passScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          passScheduled_ = false;
          refresh();
        },
        Qt::QueuedConnection);
  }
}

void HistoryView::updateEmptyState() {
  if (searchMissed_) {
    empty_->setTitle(kNoMatchTitle);
    empty_->setMessage(kNoMatchMessage);
  } else {
    empty_->setTitle(kEmptyTitle);
    empty_->setMessage(store_.preferences().keepHistory ? kKeepingMessage : kNotKeepingMessage);
  }
}

bool HistoryView::isComplete() const {
  const QString search = search_->text();
  for (const Transcript& transcript : store_.history()) {
    if (matches(transcript, search) && cardFor(transcript.id) == nullptr) return false;
  }
  return true;
}

void HistoryView::askToClear() {
  if (clearConfirmation_) return;
  auto* box = new QMessageBox(this);
  box->setObjectName("clearHistoryConfirmation");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  QPushButton* remove = box->addButton(uiText("Delete history"), QMessageBox::DestructiveRole);
  remove->setObjectName("confirmClearHistory");
  QPushButton* cancel = box->addButton(uiText("Cancel"), QMessageBox::RejectRole);
  cancel->setObjectName("cancelClearHistory");
  box->setDefaultButton(cancel);
  connect(box, &QMessageBox::finished, this, [this, box, remove] {
    // Any dismissal ends the question; only the destructive choice clears.
    if (box->clickedButton() == remove) store_.clearHistory();
  });
  clearConfirmation_ = box;
  updateQuestions();
  box->open();
}

void HistoryView::askToDelete(const Transcript& transcript) {
  // One transcript waits for deletion at a time: a new request replaces the question.
  if (deleteAlert_) deleteAlert_->close();
  pendingDelete_ = transcript;
  auto* box = new QMessageBox(this);
  box->setObjectName("deleteTranscriptAlert");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  QPushButton* remove = box->addButton(uiText("Delete"), QMessageBox::DestructiveRole);
  remove->setObjectName("confirmDeleteTranscript");
  QPushButton* cancel = box->addButton(uiText("Cancel"), QMessageBox::RejectRole);
  cancel->setObjectName("cancelDeleteTranscript");
  box->setDefaultButton(cancel);
  connect(box, &QMessageBox::finished, this, [this, box, remove] {
    if (deleteAlert_ != box) return;  // replaced by a later request
    std::optional<Transcript> pending = std::move(pendingDelete_);
    pendingDelete_.reset();
    if (box->clickedButton() == remove && pending) store_.deleteTranscript(pending->id);
  });
  deleteAlert_ = box;
  updateQuestions();
  box->open();
}

void HistoryView::updateQuestions() {
  // Worded by the sync setting as it is now.
  const bool sync = store_.preferences().iCloudSyncEnabled;
  if (clearConfirmation_) {
    clearConfirmation_->setWindowTitle(uiText("Clear all"));
    clearConfirmation_->setText(uiText(sync ? "Delete all history on this device and synced "
                                              "devices?"
                                            : "Delete all history on this device?"));
  }
  if (deleteAlert_) {
    deleteAlert_->setWindowTitle(uiText("Delete transcript"));
    deleteAlert_->setText(uiText("Delete this transcript?"));
    deleteAlert_->setInformativeText(
        uiText(sync ? "This also deletes the transcript from your other synced devices."
                    : "The original and edited text will be deleted. This deletion will sync if "
                      "you enable iCloud later."));
  }
}

void HistoryView::retranslate() {
  search_->setPlaceholderText(uiText("Search your words"));
  clearAll_->setText(uiText("Clear all"));
  updateQuestions();
}

}  // namespace orvallo

#include "ui/pages/history/history_view.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "ui/pages/dictionary/page_empty_state.h"
#include "ui/pages/dictionary/text_roles.h"
#include "ui/pages/history/history_card.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/page_heading.h"
#include "ui/shell/palette.h"

namespace orvallo {

namespace {

constexpr char kKeepingMessage[] = "Your next dictation will appear here.";
constexpr char kNotKeepingMessage[] =
    "Turn on Save new dictations in Settings to keep future dictations.";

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
  setObjectName("historyView");
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(24);
  page->addWidget(new PageHeading("A place for your thoughts", "Words worth keeping.",
                                  "Your dictations are saved locally. Optional iCloud sync "
                                  "keeps your Mac and iPhone together.",
                                  this));

  auto* searchRow = new QHBoxLayout;
  search_ = new QLineEdit(this);
  search_->setObjectName("historySearch");
  search_->setClearButtonEnabled(false);
  searchRow->addWidget(search_, 1);
  clearAll_ = new QPushButton(this);
  clearAll_->setObjectName("clearHistory");
  clearAll_->setAutoDefault(false);
  records::setTextColour(clearAll_, systemRed());  // a destructive action
  connect(clearAll_, &QPushButton::clicked, this, &HistoryView::askToClear);
  searchRow->addWidget(clearAll_);
  page->addLayout(searchRow);

  cardsBox_ = new QWidget(this);
  cardsBox_->setObjectName("historyCards");
  cards_ = new QVBoxLayout(cardsBox_);
  cards_->setContentsMargins(0, 0, 0, 0);
  cards_->setSpacing(24);
  page->addWidget(cardsBox_);
  empty_ = new PageEmptyState("clock.arrow.circlepath", "A fresh page.", kKeepingMessage, this);
  empty_->setObjectName("historyEmptyState");
  page->addWidget(empty_);

  connect(search_, &QLineEdit::textChanged, this, &HistoryView::refresh);
  connect(&store_, &AppStore::historyChanged, this, &HistoryView::refresh);
  connect(&store_, &AppStore::preferencesChanged, this, [this] {
    empty_->setMessage(store_.preferences().keepHistory ? kKeepingMessage : kNotKeepingMessage);
    updateQuestions();
  });
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this,
          &HistoryView::retranslate);
  empty_->setMessage(store_.preferences().keepHistory ? kKeepingMessage : kNotKeepingMessage);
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
    if (card != nullptr && !card->isHidden()) shown.push_back(card);
  }
  return shown;
}

void HistoryView::syncCards() {
  // One card per transcript of the history: kept while its id stays, given each new revision,
  // dropped when the id leaves. The layout follows the store's order.
  const std::vector<Transcript>& history = store_.history();
  std::vector<Uuid> order;
  order.reserve(history.size());
  std::unordered_map<Uuid, HistoryCard*> kept;
  for (const Transcript& transcript : history) {
    order.push_back(transcript.id);
    if (kept.contains(transcript.id)) continue;  // an id listed twice keeps its first card
    HistoryCard* card = cardFor(transcript.id);
    if (card != nullptr) {
      card->setTranscript(transcript);
    } else {
      card = new HistoryCard(store_, transcript, cardsBox_);
      connect(card, &HistoryCard::deleteRequested, this, &HistoryView::askToDelete);
    }
    kept.emplace(transcript.id, card);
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
    while (QLayoutItem* item = cards_->takeAt(0)) delete item;
    std::unordered_map<Uuid, bool> placed;
    for (const Uuid& id : order) {
      if (placed[id]) continue;
      placed[id] = true;
      cards_->addWidget(cardsById_.at(id));
    }
    order_ = std::move(order);
  }
}

void HistoryView::refresh() {
  syncCards();
  const QString search = search_->text();
  bool any = false;
  for (const Uuid& id : order_) {
    HistoryCard* card = cardsById_.at(id);
    const bool shown = matches(card->transcript(), search);
    card->setVisible(shown);
    any = any || shown;
  }
  cardsBox_->setVisible(any);
  empty_->setVisible(!any);
  // "Clear all" concerns the whole history, never only what the search shows.
  clearAll_->setEnabled(!store_.history().empty());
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

// HistoryView: the "History" page. A search field and "Clear all", then one card per
// transcript that matches the search, in the store's order, or the empty state (which says so
// when only the search finds nothing). Cards are kept per transcript id and updated in place
// when a transcript changes; the whole history is listed, with no limit on its length.
//
// Deleting asks first. The questions are window-modal message boxes opened without a nested
// event loop, so the page (and a test) keeps running while one is shown; their wording
// follows the sync setting while they are open.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "model/transcript.h"

class QLineEdit;

class QPushButton;
class QVBoxLayout;

namespace orvallo {

class AppStore;
class HistoryCard;
class PageEmptyState;

class HistoryView : public QWidget {
  Q_OBJECT

 public:
  // Cards made in one pass of the event loop.
  static constexpr int kCardsPerPass = 40;

  explicit HistoryView(AppStore& store, QWidget* parent = nullptr);

  // Whether the search text finds the transcript: in its text, else in its raw text,
  // ignoring letter case but not accents. The search text is used as typed.
  static bool matches(const Transcript& transcript, const QString& search);

  QLineEdit* searchField() const { return search_; }
  QPushButton* clearAllButton() const { return clearAll_; }
  PageEmptyState* emptyState() const { return empty_; }
  // The card of a transcript (shown or filtered out), or nullptr.
  HistoryCard* cardFor(const Uuid& id) const;
  // The cards shown, top to bottom.
  std::vector<HistoryCard*> shownCards() const;
  // Whether every transcript the search finds has its card yet.
  bool isComplete() const;
  // The open questions, or nullptr.
  QMessageBox* clearConfirmation() const { return clearConfirmation_; }
  QMessageBox* deleteAlert() const { return deleteAlert_; }
  const std::optional<Transcript>& pendingDelete() const { return pendingDelete_; }

 private:
  void refresh();
  void askToClear();
  void askToDelete(const Transcript& transcript);
  void updateEmptyState();
  void updateQuestions();
  void retranslate();

  AppStore& store_;
  QLineEdit* search_;
  QPushButton* clearAll_;
  QWidget* cardsBox_;
  QVBoxLayout* cards_;
  PageEmptyState* empty_;
  std::unordered_map<Uuid, HistoryCard*> cardsById_;
  std::vector<Uuid> order_;  // the ids of the cards in the layout, top to bottom
  bool passScheduled_ = false;
  bool searchMissed_ = false;  // the search finds nothing, but the history is not empty
  QPointer<QMessageBox> clearConfirmation_;
  QPointer<QMessageBox> deleteAlert_;
  std::optional<Transcript> pendingDelete_;
};

}  // namespace orvallo

// AppStore: delivery of results: Copy, Insert, committing the user's edit of the shown text
// into its history transcript, and showing a history transcript on the dictation page.
#include <QPointer>

#include "app/desktop/delivery.h"
#include "app/store/app_store.h"

namespace orvallo {

void AppStore::commitEdit(bool markCorrected) {
  const Date now = clock_->now();
  // The history setting plays no part: a transcript in the history always takes the edit.
  if (auto edited = delivery::editedTranscript(history_, currentID_, text_, markCorrected, now))
    commitHistoryChange({HistoryRecord(*edited, now)});
}

void AppStore::copyResult() {
  if (text_.empty()) return;
  commitEdit(true);
  desktop_->copy(text_);
  setStatus(delivery::copiedStatus([this](std::string_view key) { return localized(key); }));
}

void AppStore::insertResult() {
  commitEdit(true);
  QPointer<AppStore> self(this);
  // False while an insertion is in flight: that one reports, this one does nothing.
  desktop_->insert(text_, [self](desktop::InsertOutcome outcome) {
    if (!self) return;
    switch (outcome.kind) {
      case desktop::InsertOutcome::Kind::pasted:
        self->setStatus(delivery::pasteSentStatus(
            self->desktop_->targetName(),
            [store = self.data()](std::string_view key) { return store->localized(key); }));
        break;
      case desktop::InsertOutcome::Kind::copied:
        self->setStatus(outcome.message);
        break;
      case desktop::InsertOutcome::Kind::failed:
        self->setError(outcome.message);
        break;
      case desktop::InsertOutcome::Kind::nothingToPaste:
        break;
    }
  });
}

void AppStore::openTranscript(const Transcript& transcript) {
  delivery::ShownResult shown{raw_, text_, currentID_};
  // Refused while a run is busy: it would write its result into the transcript shown.
  if (auto refusal =
          delivery::openTranscript(shown, transcript, phase_ != RecordingPhase::idle,
                                   [this](std::string_view key) { return localized(key); })) {
    setError(*refusal);
    return;
  }
  setRaw(shown.raw);
  setText(shown.text);
  currentID_ = shown.currentID;
  setPage(AppPage::dictate);
}

}  // namespace orvallo

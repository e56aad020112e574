// AppStore: sentence corrections, wording rules, problem reports, copying from the correction
// sheet, and deleting history.
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>

#include "app/keyboard/keyboard_exchange.h"
#include "app/store/app_store.h"
#include "app/store/edit_and_package_texts.h"
#include "corrections/correction_loop.h"
#include "platform/text.h"

namespace orvallo {

namespace texts = store_texts;

namespace {

std::optional<Transcript> findTranscript(const std::vector<Transcript>& history, const Uuid& id) {
  const auto it =
      std::find_if(history.begin(), history.end(), [&](const Transcript& t) { return t.id == id; });
  if (it == history.end()) return std::nullopt;
  return *it;
}

// Equal when compared without regard to letter case, canonically equivalent sequences counting
// as equal.
bool sameWording(const std::string& a, const std::string& b) {
  return text::canonicallyEqual(text::lowercased(a), text::lowercased(b));
}

}  // namespace

void AppStore::beginSentenceCorrection(std::optional<Transcript> transcript) {
  if (phase_ != RecordingPhase::idle) return;
  std::optional<SentenceCorrectionDraft> draft;
  if (transcript) {
    draft.emplace(std::move(*transcript), true);
  } else if (std::optional<Transcript> shown =
                 currentID_ ? findTranscript(history_, *currentID_) : std::nullopt) {
    draft.emplace(std::move(*shown), true);
  } else {
    if (text_.empty()) return;
    Transcript page;
    page.id = currentID_ ? *currentID_ : Uuid::random();
    page.date = clock_->now();
    page.raw = raw_;
    page.text = text_;
    page.mode = preferences_.mode;
    page.duration = seconds_;
    page.processingSeconds = 0;
    draft.emplace(std::move(page), false);
  }
  // A new draft id every time: a sheet already open is replaced.
  setCorrectionDraft(std::move(draft));
}

bool AppStore::saveSentenceCorrection(const SentenceCorrectionDraft& draft,
                                      const std::string& sentence) {
  if (phase_ != RecordingPhase::idle) return false;
  if (!guardHistoryChange()) return false;
  const std::optional<Transcript> corrected = draft.correctedTranscript(sentence, clock_->now());
  if (!corrected) return false;
  const std::optional<Transcript> current = findTranscript(history_, draft.source.id);
  // A page result whose id has become a tombstone was deleted: the ledger would keep the
  // tombstone and drop the correction, so it is refused like any other vanished transcript.
  if (!draft.matchesCurrent(current) || ledger_.deletedIds().contains(draft.source.id)) {
    setError(std::string(texts::kTranscriptChanged));
    return false;
  }
  HistoryLedger updated = ledger_;
  updated.upsert(*corrected, clock_->now());
  try {
    writeHistory(updated);
  } catch (const std::exception&) {
    setError(std::string(texts::kCorrectionSaveFailed));
    return false;
  }
  ledger_ = std::move(updated);
  setHistoryFromLedger();
  savedHistoryVersion_ = historyVersion_;
  if (currentID_ == corrected->id) setText(corrected->text);
  setStatus(std::string(texts::kCorrectionSaved));
  setCorrectionDraft(std::nullopt);
  syncNow();
  return true;
}

bool AppStore::rememberCorrection(const RememberedCorrection& rule, const std::string& text) {
  if (phase_ != RecordingPhase::idle) return false;
  if (!rule.isValid()) return false;
  const std::optional<Transcript> source = findTranscript(history_, rule.sourceID);
  if (!source) return false;
  if (correction_loop::occurrences(rule.heard, source->raw).empty()) return false;
  if (correction_loop::occurrences(rule.preferred, text).empty()) return false;
  for (const RememberedCorrection& other : corrections_->notebook().rules) {
    if (other.id != rule.id && sameWording(other.heard, rule.heard) &&
        sameWording(other.context, rule.context)) {
      setError(std::string(texts::kDuplicateRule));
      return false;
    }
  }
  corrections_->load();
  if (!corrections_->loaded()) return false;
  return corrections_->update([&](CorrectionNotebook& notebook) {
    const auto it = std::find_if(notebook.rules.begin(), notebook.rules.end(),
                                 [&](const RememberedCorrection& r) { return r.id == rule.id; });
    if (it != notebook.rules.end()) {
      *it = rule;
    } else {
      notebook.rules.push_back(rule);
    }
  });
}

bool AppStore::saveCorrectionReport(const CorrectionReport& report) {
  corrections_->load();
  if (!corrections_->loaded()) return false;
  return corrections_->update(
      [&](CorrectionNotebook& notebook) { notebook.reports.push_back(report); });
}

void AppStore::copyText(const std::string& text) {
  if (text::trimmed(text).empty()) return;
  // The clipboard needs a GUI application; a store without one (a command-line tool, a test)
  // only reports.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
  setStatus(std::string(texts::kCopied));
}

void AppStore::clearHistory() {
  // While history changes are paused the guard says so and memory stays as saved.
  if (guardHistoryChange()) {
    ledger_.deleteAll(clock_->now());
    setHistoryFromLedger();
    if (saveHistory()) syncNow();
    reconcileCorrections();
  }
  KeyboardExchange().clearPending();
}

void AppStore::deleteTranscript(const Uuid& id) {
  if (!guardHistoryChange()) return;
  ledger_.deleteTranscript(id, clock_->now());
  setHistoryFromLedger();
  if (saveHistory()) syncNow();
  reconcileCorrections();
}

}  // namespace orvallo

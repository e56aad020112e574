// A root view on a real store whose history holds two transcripts, with the sentence-correction
// sheet installed: the correction sheets are opened the way the application opens them.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include "corrections/correction_notebook.h"
#include "history/history_ledger.h"
#include "ui/pages/pages.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/root_view.h"
#include "ui/support/shell_fixture.h"
#include "ui/support/ui_harness.h"

namespace orvallo::testing {

class CorrectionSheetsTest : public ShellTest {
 protected:
  void SetUp() override {
    InterfaceText::instance().setLanguage(InterfaceLanguage::english);
    InterfaceText::instance().forgetMissingKeys();
    installSentenceCorrectionSheet();
  }
  void TearDown() override {
    view.reset();
    store.reset();
  }

  static Transcript transcript(std::string raw, std::string text, double date) {
    Transcript t = Transcript::create(std::move(raw), std::move(text), WritingMode::clean, 4.5, 1.2,
                                      Date{date});
    return t;
  }

  // The history file holds `saved`; then the store and its window start.
  void start(const std::vector<Transcript>& saved) {
    std::vector<HistoryRecord> records;
    for (const Transcript& t : saved) records.emplace_back(t, t.date);
    writeFile(data / "history-v2.json", HistoryLedger(records).encode());
    store = makeStore();
    view = std::make_unique<RootView>(*store);
    view->resize(1120, 800);
    view->show();
  }

  // Begins a correction the way the history page does, and returns the sheet shown for it.
  QDialog* correct(const Transcript& t) {
    store->beginSentenceCorrection(t);
    processEvents();
    return view->sheetDialog();
  }

  // A sheet opened over `parent` (the remember-wording and report sheets).
  static QDialog* sheetOver(QWidget* parent, const char* name) {
    processEvents();
    return parent != nullptr ? parent->findChild<QDialog*>(name) : nullptr;
  }

  Transcript fromHistory(const Uuid& id) const {
    for (const Transcript& t : HistoryLedger::decode(readFile(data / "history-v2.json")).live())
      if (t.id == id) return t;
    ADD_FAILURE() << "no transcript " << id.toString() << " in history-v2.json";
    return {};
  }
  CorrectionNotebook notebookOnDisk() const {
    return CorrectionNotebook::decode(readFile(data / "correction-notebook-v1.json"));
  }
  // A screenshot of the sheet scrolled to its end, where its buttons and feedback are.
  static void screenshotOfEnd(QDialog& sheet, const std::string& name) {
    if (auto* scroll = child<QScrollArea>(sheet, "sheetScroll")) {
      processEvents();
      scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    }
    screenshot(sheet, name);
  }

  // The text of a visible label or verbatim text; empty when hidden or missing.
  static QString labelText(QWidget& root, const char* name) {
    QWidget* widget = child<QWidget>(root, name);
    if (widget == nullptr || !widget->isVisible()) return {};
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* text = qobject_cast<QTextEdit*>(widget)) return text->toPlainText();
    return {};
  }

  // Raw "the iphone launch" corrected to "The iPhone launch."
  const Transcript launch =
      transcript("the iphone launch is on friday", "The iphone launch is on Friday.", 1000);
  const Transcript harbour = transcript("meet at the harbour", "Meet at the harbour.", 900);
  std::unique_ptr<AppStore> store;
  std::unique_ptr<RootView> view;
};

}  // namespace orvallo::testing

// The sentence-correction sheet in the root view: what enables Save and Copy, what a save
// writes to the history file, and what the feedback line shows when a save is refused.
#include <filesystem>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include "corrections_fixture.h"
#include "inference/engine/inference_engine.h"
#include "model/text_model.h"
#include "ui/pages/corrections/sentence_correction_sheet.h"

namespace orvallo::testing {
namespace {

class SentenceCorrectionSheetTest : public CorrectionSheetsTest {
 protected:
  QPlainTextEdit* editor(QDialog& sheet) {
    return child<QPlainTextEdit>(sheet, "sentenceCorrectionEditor");
  }
  QPushButton* button(QWidget& sheet, const char* name) { return child<QPushButton>(sheet, name); }
};

TEST_F(SentenceCorrectionSheetTest, SaveAndCopyFollowTheEdit) {
  start({launch});
  QDialog* sheet = correct(launch);
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(view->openSheet(), SheetKind::sentenceCorrection);
  EXPECT_EQ(labelText(*sheet, "originalTranscript"), QString::fromStdString(launch.raw));
  EXPECT_EQ(editor(*sheet)->toPlainText(), QString::fromStdString(launch.text));
  EXPECT_EQ(child<QWidget>(*sheet, "firstOutputDisclosure"), nullptr) << "no first output";
  EXPECT_NE(button(*sheet, "rememberCorrection"), nullptr) << "a transcript from the history";
  screenshot(*sheet, "sentence_correction_sheet");

  struct Case {
    const char* edit;
    bool save;
    bool copy;
  };
  const Case cases[] = {
      {"The iphone launch is on Friday.", false, true},        // unchanged
      {"  The iphone launch is on Friday.\n\n", false, true},  // unchanged once trimmed
      {"", false, false},
      {"  \n\t ", false, false},
      {"The iPhone launch is on Friday.", true, true},
      {"\n The iPhone launch is on Friday. ", true, true},
  };
  for (const Case& c : cases) {
    editor(*sheet)->setPlainText(QString::fromUtf8(c.edit));
    EXPECT_EQ(button(*sheet, "saveSentenceCorrection")->isEnabled(), c.save) << c.edit;
    EXPECT_EQ(button(*sheet, "copyCorrectedText")->isEnabled(), c.copy) << c.edit;
  }
  screenshotOfEnd(*sheet, "sentence_correction_sheet_edited");

  // Copy copies the edit exactly as typed, untrimmed.
  click(*button(*sheet, "copyCorrectedText"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("\n The iPhone launch is on Friday. "));
  EXPECT_EQ(labelText(*sheet, "sentenceCorrectionFeedback"), "Copied. Ready to paste.");
  EXPECT_TRUE(InterfaceText::instance().missingKeys().empty())
      << *InterfaceText::instance().missingKeys().begin();
}

TEST_F(SentenceCorrectionSheetTest, ASavedCorrectionIsWrittenToTheHistoryFileAndClosesTheSheet) {
  start({launch, harbour});
  QDialog* sheet = correct(launch);
  ASSERT_NE(sheet, nullptr);
  editor(*sheet)->setPlainText("  The iPhone launch is on Friday.\n");
  click(*button(*sheet, "saveSentenceCorrection"));
  processEvents();

  const Transcript saved = fromHistory(launch.id);
  EXPECT_EQ(saved.text, "The iPhone launch is on Friday.") << "saved trimmed";
  EXPECT_EQ(saved.raw, launch.raw);
  ASSERT_TRUE(saved.correctedAt.has_value());
  EXPECT_GT(saved.correctedAt->secondsSinceReferenceDate, launch.date.secondsSinceReferenceDate);
  EXPECT_EQ(fromHistory(harbour.id), harbour) << "other transcripts stay as they were";
  EXPECT_EQ(store->status(), "Correction saved. Your original transcript is kept.");
  EXPECT_FALSE(store->correctionDraft());
  EXPECT_EQ(view->openSheet(), std::nullopt);
}

// The editor gives some characters back its own way (a no-break space as a plain one, a line
// separator or a carriage return as a line break). An untouched sheet has nothing to save and
// closes without asking; an edit keeps the characters it did not touch.
TEST_F(SentenceCorrectionSheetTest, CharactersTheEditorSpellsItsOwnWayAreKept) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"no-break spaces", "Costs 20\u00a0€, due on 3\u00a0May."},
      {"a line separator", "Costs 20 €.\u2028Due on 3 May."},
      {"a paragraph separator", "Costs 20 €.\u2029Due on 3 May."},
      {"a carriage return", "Costs 20 €.\r\nDue on 3 May."},
      {"a tab", "Costs\t20 €, due on 3 May."},
  };
  std::vector<Transcript> saved;
  for (const Case& c : cases) saved.push_back(transcript("costs twenty euros", c.text, 1000));
  start(saved);
  for (std::size_t i = 0; i < saved.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    QPointer<QDialog> sheet = correct(saved[i]);
    ASSERT_FALSE(sheet.isNull());
    EXPECT_FALSE(button(*sheet, "saveSentenceCorrection")->isEnabled()) << "nothing to save";
    if (i == 0) screenshot(*sheet, "sentence_correction_no_break_spaces");
    click(*child<QPushButton>(*sheet, "closeSheet"));
    processEvents();
    const QDialog* left = sheet.data();
    EXPECT_TRUE(left == nullptr || !left->isVisible()) << "the untouched sheet stayed open";
    EXPECT_TRUE(left == nullptr ||
                left->findChild<QMessageBox*>("discardChangesQuestion") == nullptr)
        << "it asked to discard";
    EXPECT_FALSE(store->correctionDraft());
  }

  // "May." becomes "June." at the end; the rest is saved as it was.
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].what);
    QDialog* sheet = correct(saved[i]);
    ASSERT_NE(sheet, nullptr);
    editor(*sheet)->moveCursor(QTextCursor::End);
    for (int typed = 0; typed < 4; ++typed) QTest::keyClick(editor(*sheet), Qt::Key_Backspace);
    QTest::keyClicks(editor(*sheet), "June.");
    click(*button(*sheet, "saveSentenceCorrection"));
    processEvents();
    std::string expected = cases[i].text;
    expected.replace(expected.size() - 4, 4, "June.");
    EXPECT_EQ(fromHistory(saved[i].id).text, expected);
  }
}

TEST_F(SentenceCorrectionSheetTest, AResultWithoutHistoryEntryOffersNoRuleAndIsSavedAsANewEntry) {
  start({});
  // The dictation page's result, never stored: the store builds the draft from it.
  store->openTranscript(launch);
  store->beginSentenceCorrection();
  processEvents();
  QDialog* sheet = view->sheetDialog();
  ASSERT_NE(sheet, nullptr);
  ASSERT_FALSE(store->correctionDraft()->wasSaved);
  EXPECT_EQ(button(*sheet, "rememberCorrection"), nullptr);
  editor(*sheet)->setPlainText("The iPhone launch is on Friday.");
  click(*button(*sheet, "saveSentenceCorrection"));
  processEvents();
  const Transcript saved = fromHistory(launch.id);
  EXPECT_EQ(saved.text, "The iPhone launch is on Friday.");
  EXPECT_TRUE(saved.correctedAt.has_value());
  EXPECT_EQ(view->openSheet(), std::nullopt);
}

TEST_F(SentenceCorrectionSheetTest, ARefusedSaveShowsTheStoresReasonEveryTimeAndKeepsTheEdit) {
  start({launch});
  QDialog* sheet = correct(launch);
  ASSERT_NE(sheet, nullptr);
  editor(*sheet)->setPlainText("The iPhone launch is on Friday.");
  // The transcript is deleted elsewhere while the sheet is open.
  store->deleteTranscript(launch.id);
  for (int attempt = 0; attempt < 2; ++attempt) {
    click(*button(*sheet, "saveSentenceCorrection"));
    processEvents();
    EXPECT_EQ(labelText(*sheet, "sentenceCorrectionFeedback"),
              "This transcript changed or was deleted. Reopen it before saving a correction.")
        << "attempt " << attempt;
  }
  EXPECT_EQ(view->sheetDialog(), sheet) << "the sheet stays open";
  EXPECT_EQ(editor(*sheet)->toPlainText(), "The iPhone launch is on Friday.");
  screenshotOfEnd(*sheet, "sentence_correction_refused");
}

TEST_F(SentenceCorrectionSheetTest, AFirstOutputThatDiffersFromTheRawTextIsDisclosedOnRequest) {
  Transcript corrected = launch;
  corrected.firstOutput = "The I phone launch is on Friday.";
  start({corrected});
  QDialog* sheet = correct(corrected);
  ASSERT_NE(sheet, nullptr);
  auto* disclosure = child<QToolButton>(*sheet, "firstOutputDisclosure");
  auto* first = child<QTextEdit>(*sheet, "firstOutput");
  ASSERT_NE(disclosure, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->isVisible()) << "collapsed when the sheet opens";
  click(*disclosure);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->toPlainText(), "The I phone launch is on Friday.");
  screenshot(*sheet, "sentence_correction_first_output");
}

TEST_F(SentenceCorrectionSheetTest, SaveAndConfirmWaitWhileARunIsBusy) {
  // A text model laid out as installed, so that writing assistance can run again on the shown
  // result: a run the test can start while the sheets are open. Its weights are not real, so
  // the run fails and the store returns to idle.
  const TextModel model = AppPreferences{}.textModel;
  const std::filesystem::path models = data / "Models";
  const std::filesystem::path folder = models / "models" / std::string(repository(model));
  writeFile(folder / "config.json", "{}");
  writeFile(folder / "model.safetensors", "weights");
  writeFile(InferenceEngine(models, {}).textReadyMarkerPath(model), "");
  start({launch});
  ASSERT_TRUE(waitFor([&] { return store->installedText().contains(model); }));
  store->openTranscript(launch);
  QDialog* sheet = correct(launch);
  ASSERT_NE(sheet, nullptr);
  editor(*sheet)->setPlainText("The iPhone launch is on Friday.");
  click(*button(*sheet, "rememberCorrection"));
  QDialog* remember = sheetOver(sheet, "rememberWordingSheet");
  ASSERT_NE(remember, nullptr);
  child<QLineEdit>(*remember, "rememberedHeard")->setText("iphone");
  child<QLineEdit>(*remember, "rememberedPreferred")->setText("iPhone");
  child<QCheckBox>(*remember, "applyEverywhere")->setChecked(true);
  QPushButton* save = button(*sheet, "saveSentenceCorrection");
  QPushButton* confirm = button(*remember, "confirmRememberedWording");
  ASSERT_TRUE(save->isEnabled());
  ASSERT_TRUE(confirm->isEnabled());

  store->polishAgain();
  ASSERT_EQ(store->phase(), RecordingPhase::polishing);
  EXPECT_FALSE(save->isEnabled());
  EXPECT_FALSE(confirm->isEnabled());
  EXPECT_TRUE(button(*sheet, "copyCorrectedText")->isEnabled()) << "copying needs no idle store";
  ASSERT_TRUE(waitFor([&] { return store->phase() == RecordingPhase::idle; }, 20000));
  EXPECT_TRUE(save->isEnabled());
  EXPECT_TRUE(confirm->isEnabled());
}

TEST_F(SentenceCorrectionSheetTest, ReturnInEverySheetKeepsOrSavesWhatWasTyped) {
  // Return in a field that does not take it goes to the dialog: it may press the sheet's save
  // action while that is enabled, never the close control.
  const auto returnIn = [](QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::keyClick(widget, Qt::Key_Return);
    processEvents();
  };
  const auto open = [](QWidget* sheet) { return sheet != nullptr && sheet->isVisible(); };
  start({launch});
  QPointer<QDialog> sheet = correct(launch);
  ASSERT_FALSE(sheet.isNull());
  editor(*sheet)->setPlainText("The iPhone launch is on Friday.");

  // Remember this wording: Return with Confirm disabled keeps the sheet and the typing; with
  // Confirm enabled it confirms.
  click(*button(*sheet, "rememberCorrection"));
  QPointer<QDialog> remember = sheetOver(sheet, "rememberWordingSheet");
  ASSERT_FALSE(remember.isNull());
  auto* heard = child<QLineEdit>(*remember, "rememberedHeard");
  heard->setText("iphone");
  returnIn(heard);
  ASSERT_TRUE(open(remember)) << "Return without a valid rule closed the sheet";
  EXPECT_EQ(heard->text(), "iphone");
  EXPECT_FALSE(std::filesystem::exists(data / "correction-notebook-v1.json")) << "nothing saved";
  child<QCheckBox>(*remember, "applyEverywhere")->setChecked(true);
  auto* preferred = child<QLineEdit>(*remember, "rememberedPreferred");
  preferred->setText("iPhone");
  screenshot(*remember, "remember_wording_sheet_before_return");
  returnIn(preferred);
  EXPECT_FALSE(open(remember));
  ASSERT_EQ(notebookOnDisk().rules.size(), 1U) << "Return confirms a valid rule";
  EXPECT_EQ(notebookOnDisk().rules[0].preferred, "iPhone");

  // Report a problem: Return in the note is a line break; elsewhere it saves the report.
  click(*button(*sheet, "reportCorrectionProblem"));
  QPointer<QDialog> report = sheetOver(sheet, "correctionReportSheet");
  ASSERT_FALSE(report.isNull());
  auto* note = child<QPlainTextEdit>(*report, "reportNote");
  note->setPlainText("Brand names");
  note->moveCursor(QTextCursor::End);
  returnIn(note);
  ASSERT_TRUE(open(report));
  EXPECT_EQ(note->toPlainText(), "Brand names\n");
  returnIn(child<QCheckBox>(*report, "includeText"));
  ASSERT_TRUE(open(report)) << "Return closed the report sheet";
  ASSERT_EQ(notebookOnDisk().reports.size(), 1U) << "Return saves the report";
  EXPECT_EQ(notebookOnDisk().reports[0].note, "Brand names\n");
  EXPECT_TRUE(child<QWidget>(*report, "reportSaved")->isVisible());
  screenshotOfEnd(*report, "report_sheet_saved_by_return");
  returnIn(child<QCheckBox>(*report, "includeText"));
  EXPECT_TRUE(open(report)) << "once saved, Return does nothing";
  EXPECT_EQ(notebookOnDisk().reports.size(), 1U);
  click(*child<QPushButton>(*report, "closeSheet"));
  processEvents();

  // The correction sheet: with Save disabled (the edit trims to the stored text) Return keeps
  // the sheet and the edit; with Save enabled it saves.
  const QString unchanged = QString::fromStdString(launch.text) + "  ";
  editor(*sheet)->setPlainText(unchanged);
  QWidget* original = child<QWidget>(*sheet, "originalTranscript");
  returnIn(original);
  ASSERT_TRUE(open(sheet)) << "Return closed the correction sheet";
  EXPECT_EQ(editor(*sheet)->toPlainText(), unchanged);
  EXPECT_TRUE(store->correctionDraft());
  editor(*sheet)->setPlainText("The iPhone launch is on Friday.");
  returnIn(original);
  EXPECT_EQ(fromHistory(launch.id).text, "The iPhone launch is on Friday.");
  EXPECT_EQ(view->openSheet(), std::nullopt);
}

TEST_F(SentenceCorrectionSheetTest, TheSheetsSpeakTheInterfaceLanguage) {
  InterfaceText::instance().setLanguage(InterfaceLanguage::simplifiedChinese);
  start({launch});
  QDialog* sheet = correct(launch);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(button(*sheet, "saveSentenceCorrection")->text(), "保存更正");
  EXPECT_EQ(labelText(*sheet, "originalTranscript"), QString::fromStdString(launch.raw))
      << "the transcript is shown as it is";
  screenshot(*sheet, "sentence_correction_sheet_zh_hans");
  click(*button(*sheet, "reportCorrectionProblem"));
  QDialog* report = sheetOver(sheet, "correctionReportSheet");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(button(*report, "saveLocalCorrectionReport")->text(), "保存本地报告");
  screenshot(*report, "report_sheet_zh_hans");
  EXPECT_TRUE(InterfaceText::instance().missingKeys().empty())
      << *InterfaceText::instance().missingKeys().begin();
}

}  // namespace
}  // namespace orvallo::testing

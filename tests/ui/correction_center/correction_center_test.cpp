// The corrections centre as the root view presents it, on a real store: the notebook file
// after each toggle and delete, the delete questions, the preview, the cards kept per id,
// and a notebook file that cannot be read or written.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

#include "corrections/correction_notebook.h"
#include "ui/pages/correction_center/correction_center_view.h"
#include "ui/pages/correction_center/notebook_cards.h"
#include "ui/pages/pages.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/palette.h"
#include "ui/shell/root_view.h"
#include "ui/support/shell_fixture.h"
#include "ui/support/ui_harness.h"

namespace orvallo {
namespace {

using testing::child;
using testing::click;
using testing::processEvents;
using testing::screenshot;

// Builds the rule through create() and then sets enabled over it, so a disabled rule can be seeded
// directly. An empty context is the one the centre labels "Everywhere".
RememberedCorrection rule(const Uuid& source, std::string heard, std::string preferred,
                          std::string context = "", bool enabled = true) {
  RememberedCorrection r = RememberedCorrection::create(source, heard, preferred, context);
  r.enabled = enabled;
  return r;
}

// Only the transcript's id is filled in, since the report needs nothing else from it here. The
// Unix time orders reports: the centre lists the one at 2000 before the one at 1000.
CorrectionReport report(const Uuid& source, CorrectionIssue issue, double unixSeconds) {
  Transcript t;
  t.id = source;
  return CorrectionReport::create(t, issue, "note", false, "", "1.0", "English",
                                  Date::fromUnixSeconds(unixSeconds));
}

// Opens the root view on a real store and brings up the corrections centre through the store's
// flag, as the application does. Each test seeds the notebook and then checks both the cards and
// the file decoded from disk.
class CorrectionCenterTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    // Forgetting missing keys here means the check after the language switch reports only keys
    // looked up in this test.
    InterfaceText::instance().setLanguage(InterfaceLanguage::english);
    InterfaceText::instance().forgetMissingKeys();
    installCorrectionCenterSheet();
  }
  void TearDown() override {
    // The view was built over *store, so it is dropped first, the reverse of the order open()
    // creates them.
    view.reset();
    store.reset();
  }
  // Opens the window and the centre on a store over the data folder as it is now.
  void open() {
    // The store is made only now, so a file a test writes beforehand (the unreadable notebook) is
    // what it loads.
    store = makeStore();
    view = std::make_unique<RootView>(*store);
    view->resize(1120, 800);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The text holds "open ai" and "jason file", matching the rules and the "file" context the
    // tests use.
    source = Transcript::create("open ai and the jason file", "Open AI and the jason file",
                                WritingMode::clean, 2, 0);
    // Putting the transcript in history gives rules tied to source.id a live source, unlike the
    // random ids some tests use to stand for a deleted transcript.
    ASSERT_TRUE(store->commitHistoryChange({HistoryRecord(source, Date::now())}));
    openCentre();
  }
  void openCentre() {
    store->setShowCorrectionCenter(true);
    // The sheet appears after the flag is set, not during the call, so this polls until the root
    // view reports it.
    ASSERT_TRUE(waitFor([&] { return view->openSheet() == SheetKind::correctionCenter; }));
    sheet = view->sheetDialog();
    centre = sheet->findChild<CorrectionCenterView*>();
    ASSERT_NE(centre, nullptr);
    processEvents();
  }
  // The update replaces the whole notebook. The count checks below make indexing into ruleCards()
  // and reportCards() safe in the tests that follow.
  void seed(const CorrectionNotebook& notebook) {
    ASSERT_TRUE(store->corrections().update([&](CorrectionNotebook& n) { n = notebook; }));
    processEvents();  // the notebook signal is a queued call
    ASSERT_EQ(centre->ruleCards().size(), notebook.rules.size());
    ASSERT_EQ(centre->reportCards().size(), notebook.reports.size());
  }
  CorrectionNotebook file() const {
    // Decoding the file on disk checks what was written rather than what the store holds in
    // memory.
    return CorrectionNotebook::decode(testing::readFile(data / "correction-notebook-v1.json"));
  }
  std::vector<std::string> ruleTexts() const {
    std::vector<std::string> texts;
    for (RuleCard* card : centre->ruleCards()) texts.push_back(card->rule().heard);
    return texts;
  }
  std::vector<CorrectionIssue> reportIssues() const {
    std::vector<CorrectionIssue> issues;
    for (ReportCard* card : centre->reportCards()) issues.push_back(card->report().issue);
    return issues;
  }
  // A dialog opened over the centre other than its own questions.
  QDialog* sheetOverCentre() const {
    for (QDialog* dialog : sheet->findChildren<QDialog*>()) {
      // Hidden dialogs still parented to the sheet are skipped, so only the sheet currently shown
      // is returned.
      if (dialog->isVisible() && qobject_cast<QMessageBox*>(dialog) == nullptr) return dialog;
    }
    return nullptr;
  }

  std::unique_ptr<AppStore> store;
  std::unique_ptr<RootView> view;
  // Both pointers are set by openCentre() and point into widgets the view owns.
  QDialog* sheet = nullptr;
  CorrectionCenterView* centre = nullptr;
  Transcript source;
};

TEST_F(CorrectionCenterTest, EmptyNotebookShowsTheHeadingsAndNoCards) {
  open();
  EXPECT_EQ(sheet->windowTitle(), "Corrections & feedback");
  EXPECT_FALSE(centre->messageLabel()->isVisible());
  EXPECT_TRUE(centre->noRulesLabel()->isVisible());
  EXPECT_TRUE(centre->ruleCards().empty());
  EXPECT_TRUE(centre->reportCards().empty());
  EXPECT_EQ(child<QLabel>(*centre, "rulesHeading")->text(), "Remembered wording");
  EXPECT_EQ(child<QLabel>(*centre, "reportsHeading")->text(), "Local problem reports");
  EXPECT_TRUE(child<QLabel>(*centre, "reportsCaption")
                  ->text()
                  .startsWith("Reports are not sent automatically. "));
  EXPECT_TRUE(centre->previewLabel()->text().isEmpty());
  // The sheet must be at least 560 by 680 pixels so it is not squeezed.
  EXPECT_GE(sheet->width(), 560);
  EXPECT_GE(sheet->height(), 680);
  screenshot(*sheet, "correction_center_empty");

  // Closing through the centre's own button also clears the store's flag, not just the dialog.
  click(*child<QPushButton>(*centre, "closeSheet"));
  EXPECT_FALSE(store->showCorrectionCenter());
}

TEST_F(CorrectionCenterTest, ListsRulesInOrderAndReportsNewestFirst) {
  open();
  CorrectionNotebook notebook;
  notebook.rules = {rule(source.id, "open ai", "OpenAI"),
                    rule(source.id, "jason", "JSON", "bank", false)};
  // The reports are given oldest first, 1000 then 2000. The check below expects punctuation (2000)
  // first, while the rules keep the notebook's order.
  notebook.reports = {report(source.id, CorrectionIssue::name, 1000),
                      report(source.id, CorrectionIssue::punctuation, 2000)};
  ASSERT_NO_FATAL_FAILURE(seed(notebook));

  EXPECT_FALSE(centre->noRulesLabel()->isVisible());
  ASSERT_EQ(ruleTexts(), (std::vector<std::string>{"open ai", "jason"}));
  const std::vector<RuleCard*> rules = centre->ruleCards();
  EXPECT_EQ(rules[0]->wordingLabel()->text(), "open ai → OpenAI");
  EXPECT_EQ(rules[0]->contextLabel()->text(), "Everywhere");
  EXPECT_TRUE(rules[0]->enabledToggle()->isChecked());
  EXPECT_EQ(rules[1]->contextLabel()->text(), "Only with context: bank");
  EXPECT_FALSE(rules[1]->enabledToggle()->isChecked());
  EXPECT_EQ(reportIssues(),
            (std::vector<CorrectionIssue>{CorrectionIssue::punctuation, CorrectionIssue::name}));
  EXPECT_EQ(centre->reportCards()[1]->issueLabel()->text(), "Brand or company name");
  EXPECT_FALSE(centre->reportCards()[0]->resolvedToggle()->isChecked());
  processEvents();
  screenshot(*sheet, "correction_center_seeded");

  // Switching the language relabels the existing cards without seeding again; English is restored
  // before the missing-key check.
  InterfaceText::instance().setLanguage(InterfaceLanguage::traditionalChinese);
  EXPECT_EQ(centre->ruleCards()[1]->contextLabel()->text(), "僅限上下文: bank");
  processEvents();
  screenshot(*sheet, "correction_center_zh_hant");
  InterfaceText::instance().setLanguage(InterfaceLanguage::english);
  for (const std::string& key : InterfaceText::instance().missingKeys()) {
    ADD_FAILURE() << "no interface text for \"" << key << "\"";
  }
}

TEST_F(CorrectionCenterTest, TogglesWriteTheFileAndKeepTheirCards) {
  open();
  CorrectionNotebook notebook;
  notebook.rules = {rule(source.id, "open ai", "OpenAI"), rule(source.id, "jason", "JSON")};
  notebook.reports = {report(source.id, CorrectionIssue::other, 1000)};
  ASSERT_NO_FATAL_FAILURE(seed(notebook));
  // These pointers are kept so the checks after the toggles can show the cards were updated in
  // place, not rebuilt.
  RuleCard* second = centre->ruleCards()[1];
  ReportCard* only = centre->reportCards()[0];

  click(*second->enabledToggle());
  // The file is read right after the click with no event processing, so the write must finish
  // within the click.
  EXPECT_FALSE(file().rules[1].enabled);
  EXPECT_TRUE(file().rules[0].enabled);
  click(*only->resolvedToggle());
  EXPECT_TRUE(file().reports[0].resolved);
  processEvents();
  // The same cards show the new state.
  EXPECT_EQ(centre->ruleCards()[1], second);
  EXPECT_EQ(centre->reportCards()[0], only);
  EXPECT_FALSE(second->enabledToggle()->isChecked());
  EXPECT_TRUE(only->resolvedToggle()->isChecked());
  // Everything else in the file stays as it was.
  CorrectionNotebook expected = notebook;
  expected.rules[1].enabled = false;
  expected.reports[0].resolved = true;
  EXPECT_EQ(file(), expected);
}

TEST_F(CorrectionCenterTest, DeletingARuleOrReportAsksFirst) {
  open();
  CorrectionNotebook notebook;
  notebook.rules = {rule(source.id, "open ai", "OpenAI"), rule(source.id, "jason", "JSON")};
  notebook.reports = {report(source.id, CorrectionIssue::name, 1000),
                      report(source.id, CorrectionIssue::wording, 2000)};
  ASSERT_NO_FATAL_FAILURE(seed(notebook));

  // Cancel keeps the rule.
  click(*centre->ruleCards()[0]->deleteButton());
  // Nothing is deleted until the question is answered; the buttons are found by object name.
  QMessageBox* question = centre->deleteRuleAlert();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->text(), "Delete rule?");
  EXPECT_EQ(question->windowTitle(), "Delete rule?");  // the title bar names the question
  EXPECT_EQ(question->informativeText(),
            "Future dictation will stop using this rule. Saved transcripts stay unchanged.");
  screenshot(*question, "correction_center_delete_rule");
  click(*question->findChild<QPushButton*>("cancelDeleteRule"));
  processEvents();
  // After Cancel the file still equals the seeded notebook field for field.
  EXPECT_EQ(file(), notebook);
  EXPECT_EQ(ruleTexts().size(), 2u);

  // Delete removes it from the list and the file.
  click(*centre->ruleCards()[0]->deleteButton());
  click(*centre->deleteRuleAlert()->findChild<QPushButton*>("confirmDeleteRule"));
  processEvents();
  EXPECT_EQ(ruleTexts(), std::vector<std::string>{"jason"});
  // The remaining rule must be the seeded second rule exactly, not a copy with changed fields.
  EXPECT_EQ(file().rules, std::vector<RememberedCorrection>{notebook.rules[1]});

  // The newest report comes first; deleting it leaves the older one.
  click(*centre->reportCards()[0]->deleteButton());
  question = centre->deleteReportAlert();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->text(), "Delete report?");
  EXPECT_EQ(question->windowTitle(), "Delete report?");
  EXPECT_TRUE(question->informativeText().isEmpty());
  click(*question->findChild<QPushButton*>("confirmDeleteReport"));
  processEvents();
  EXPECT_EQ(reportIssues(), std::vector<CorrectionIssue>{CorrectionIssue::name});
  EXPECT_EQ(file().reports, std::vector<CorrectionReport>{notebook.reports[0]});

  // The last rule goes and the empty-rules text comes back.
  click(*centre->ruleCards()[0]->deleteButton());
  click(*centre->deleteRuleAlert()->findChild<QPushButton*>("confirmDeleteRule"));
  processEvents();
  EXPECT_TRUE(centre->ruleCards().empty());
  EXPECT_TRUE(centre->noRulesLabel()->isVisible());
  EXPECT_TRUE(file().rules.empty());
}

// Changes made elsewhere reach the open centre through the store's notebook signal: a rule
// remembered from a sheet, and the rules and reports dropped with their deleted transcript.
TEST_F(CorrectionCenterTest, FollowsChangesMadeElsewhere) {
  open();
  const Transcript other =
      Transcript::create("the kube cluster", "the kube cluster", WritingMode::clean, 1, 0);
  // A second transcript in history lets its deletion below drop only what is tied to it, leaving
  // the source's rule.
  ASSERT_TRUE(store->commitHistoryChange({HistoryRecord(other, Date::now())}));
  CorrectionNotebook notebook;
  notebook.rules = {rule(source.id, "open ai", "OpenAI")};
  notebook.reports = {report(other.id, CorrectionIssue::other, 1000)};
  ASSERT_NO_FATAL_FAILURE(seed(notebook));
  RuleCard* kept = centre->ruleCards()[0];

  // This goes through the store rather than the centre; the centre learns of it only through the
  // notebook signal, hence the wait below.
  ASSERT_TRUE(store->rememberCorrection(rule(other.id, "kube", "Kube"), "the Kube cluster"));
  ASSERT_TRUE(waitFor([&] { return centre->ruleCards().size() == 2; }));
  EXPECT_EQ(ruleTexts(), (std::vector<std::string>{"open ai", "kube"}));
  // The existing card is reused when a rule is added beside it.
  EXPECT_EQ(centre->ruleCards()[0], kept);

  // This removes the "kube" rule and the one report, both tied to other.id, while "open ai" stays.
  store->deleteTranscript(other.id);
  ASSERT_TRUE(waitFor([&] { return centre->ruleCards().size() == 1; }));
  EXPECT_EQ(ruleTexts(), std::vector<std::string>{"open ai"});
  EXPECT_TRUE(centre->reportCards().empty());
}

TEST_F(CorrectionCenterTest, PreviewAppliesOnlyTheActiveRules) {
  open();
  // The "gpt" rule is tied to this id, so its source is not in the history.
  const Uuid gone = Uuid::random();  // a transcript no longer in the history
  CorrectionNotebook notebook;
  notebook.rules = {rule(source.id, "open ai", "OpenAI"), rule(source.id, "jason", "JSON", "file"),
                    rule(source.id, "kube", "Kube", "", false), rule(gone, "gpt", "GPT")};
  ASSERT_NO_FATAL_FAILURE(seed(notebook));
  // Each pair is a sample and its expected preview. "jason" is corrected only when "file" is also
  // present; "kube" is disabled and "gpt" has no source, so both stay as typed.
  const std::pair<QString, QString> cases[] = {
      {"", ""},
      {"I like open ai", "I like OpenAI"},
      {"jason is here", "jason is here"},   // its context is missing
      {"the jason file", "the JSON file"},  // with its context
      {"kube and gpt", "kube and gpt"},     // disabled; source gone
      {"open ai reads the jason file", "OpenAI reads the JSON file"},
  };
  for (const auto& [sample, shown] : cases) {
    SCOPED_TRACE(sample.toStdString());
    centre->sampleField()->setText(sample);
    // The preview is read straight after setText with no event processing, so it is recomputed as
    // the text changes.
    EXPECT_EQ(centre->previewLabel()->text(), shown);
  }
  // A rule turned off leaves the preview at once.
  centre->sampleField()->setText("I like open ai");
  click(*centre->ruleCards()[0]->enabledToggle());
  processEvents();
  EXPECT_EQ(centre->previewLabel()->text(), "I like open ai");
  screenshot(*sheet, "correction_center_preview");
}

TEST_F(CorrectionCenterTest, AFailedWriteKeepsTheToggleAndShowsTheMessageInRed) {
  open();
  CorrectionNotebook notebook;
  notebook.rules = {rule(source.id, "open ai", "OpenAI")};
  ASSERT_NO_FATAL_FAILURE(seed(notebook));
  // A folder in the file's place: the write cannot replace it.
  const std::filesystem::path location = data / "correction-notebook-v1.json";
  std::filesystem::remove(location);
  std::filesystem::create_directory(location);

  RuleCard* card = centre->ruleCards()[0];
  click(*card->enabledToggle());
  processEvents();
  // The write failed, so both the card and the store's notebook keep the rule enabled instead of
  // showing an unsaved state.
  EXPECT_TRUE(card->enabledToggle()->isChecked());
  EXPECT_TRUE(store->corrections().notebook().rules[0].enabled);
  EXPECT_TRUE(centre->messageLabel()->isVisible());
  EXPECT_EQ(centre->messageLabel()->text(), "Could not save corrections locally. Try again.");
  // The message colour must be within 10 of the system red, allowing for small palette
  // differences.
  EXPECT_LE(testing::colourDistance(centre->messageLabel()->palette().color(QPalette::WindowText),
                                    systemRed()),
            10);
  screenshot(*sheet, "correction_center_write_failed");

  // The next change that is written clears it.
  std::filesystem::remove(location);
  click(*card->enabledToggle());
  processEvents();
  EXPECT_FALSE(card->enabledToggle()->isChecked());
  EXPECT_FALSE(file().rules[0].enabled);
  // A successful write hides the earlier failure message.
  EXPECT_FALSE(centre->messageLabel()->isVisible());
}

TEST_F(CorrectionCenterTest, AnUnreadableNotebookIsShownAndNeverOverwritten) {
  // The JSON is cut off part way, so decoding it fails.
  const std::string garbage = "{\"rules\": [ not json";
  // Written before open(), so the store meets the broken file when it first loads.
  testing::writeFile(data / "correction-notebook-v1.json", garbage);
  open();
  EXPECT_TRUE(centre->messageLabel()->isVisible());
  EXPECT_EQ(centre->messageLabel()->text(),
            "Corrections could not be loaded. The saved file has been preserved.");
  EXPECT_TRUE(centre->noRulesLabel()->isVisible());
  EXPECT_TRUE(centre->ruleCards().empty());
  screenshot(*sheet, "correction_center_unreadable");

  // Drawing the centre does not keep retrying the load (each retry publishes its message).
  QSignalSpy published(store.get(), &AppStore::correctionsChanged);
  centre->sampleField()->setText("open ai");
  QTest::qWait(100);
  // Typing into the sample redraws the preview; at most one correctionsChanged over 100 ms shows
  // the load is not repeated.
  EXPECT_LE(published.count(), 1);
  // The broken file's bytes are unchanged, so nothing replaced it with an empty notebook.
  EXPECT_EQ(testing::readFile(data / "correction-notebook-v1.json"), garbage);
}

TEST_F(CorrectionCenterTest, EditAndReviewOpenTheirSheetsOverTheCentre) {
  open();
  CorrectionNotebook notebook;
  // The second rule's random id is not in the history, so editing it opens the missing-source
  // sheet.
  notebook.rules = {rule(source.id, "open ai", "OpenAI"), rule(Uuid::random(), "gpt", "GPT")};
  notebook.reports = {report(source.id, CorrectionIssue::language, 1000)};
  ASSERT_NO_FATAL_FAILURE(seed(notebook));

  click(*centre->ruleCards()[0]->editButton());
  QDialog* edit = sheetOverCentre();
  ASSERT_NE(edit, nullptr);
  // An edit for a rule with a live source opens the normal sheet, not the missing-source one.
  EXPECT_EQ(centre->missingSourceSheet(), nullptr);
  EXPECT_NE(edit->windowModality(), Qt::NonModal);
  processEvents();
  screenshot(*edit, "correction_center_edit_rule");
  // Rejecting closes the edit sheet without saving, ready for the next button.
  edit->reject();
  processEvents();

  // A rule whose transcript has left the history gets a sheet with no form, only Close.
  click(*centre->ruleCards()[1]->editButton());
  QDialog* missing = centre->missingSourceSheet();
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->isVisible());
  EXPECT_TRUE(missing->findChildren<QLineEdit*>().empty());
  screenshot(*missing, "correction_center_edit_rule_without_source");
  click(*child<QPushButton>(*missing, "closeSheet"));
  processEvents();
  // Once it is closed, the centre no longer hands out the missing-source sheet.
  EXPECT_EQ(centre->missingSourceSheet(), nullptr);

  click(*centre->reportCards()[0]->reviewButton());
  QDialog* review = sheetOverCentre();
  ASSERT_NE(review, nullptr);
  EXPECT_NE(review->windowModality(), Qt::NonModal);
  processEvents();
  screenshot(*review, "correction_center_review_report");
  review->reject();
  // The centre stays open throughout.
  EXPECT_TRUE(store->showCorrectionCenter());
  EXPECT_EQ(view->openSheet(), SheetKind::correctionCenter);
}

}  // namespace
}  // namespace orvallo

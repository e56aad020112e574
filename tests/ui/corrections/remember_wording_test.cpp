// The remember-wording sheet, opened from the sentence-correction sheet and for an edit: the
// confirm rule, what a confirmed rule writes to the notebook file, and its refusals.
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "corrections_fixture.h"
#include "ui/pages/corrections/remember_wording_sheet.h"

namespace orvallo::testing {
namespace {

// Adds to the correction-sheet fixture the steps that reach the remember-wording sheet through the
// sentence-correction sheet, and keeps that lower sheet so tests can read its widgets and find the
// sheet stacked over it.
class RememberWordingSheetTest : public CorrectionSheetsTest {
 protected:
  // The sentence-correction sheet for `launch` with `sentence` typed, and the remember-wording
  // sheet opened from it.
  QDialog* openFromCorrection(const std::string& sentence) {
    // Kept in the member even when null, so later checks of the sheet underneath (the saved-rule
    // notice, whether the child sheet is still open) use the same dialog.
    correctionSheet = correct(launch);
    // A null result goes back to the caller, whose ASSERT_NE then fails the test instead of
    // dereferencing a missing sheet.
    if (correctionSheet == nullptr) return nullptr;
    // The sentence is typed before the remember button is clicked, because the new sheet shows it
    // as the corrected text and checks the preferred wording against it.
    child<QPlainTextEdit>(*correctionSheet, "sentenceCorrectionEditor")
        ->setPlainText(QString::fromStdString(sentence));
    click(*child<QPushButton>(*correctionSheet, "rememberCorrection"));
    // Null when no dialog with this object name sits over the correction sheet, so callers assert
    // on it.
    return sheetOver(correctionSheet, "rememberWordingSheet");
  }
  // Every field is written on each call, so a table case never inherits a value from the case
  // before it; the context defaults to empty.
  static void fill(QDialog& sheet, const char* heard, const char* preferred, bool everywhere,
                   const char* context = "") {
    child<QLineEdit>(sheet, "rememberedHeard")->setText(QString::fromUtf8(heard));
    child<QLineEdit>(sheet, "rememberedPreferred")->setText(QString::fromUtf8(preferred));
    child<QCheckBox>(sheet, "applyEverywhere")->setChecked(everywhere);
    child<QLineEdit>(sheet, "rememberedContext")->setText(QString::fromUtf8(context));
  }
  // Looked up again on each call rather than cached, so it always reflects the sheet passed in.
  static QPushButton* confirm(QDialog& sheet) {
    return child<QPushButton>(sheet, "confirmRememberedWording");
  }

  // Null until openFromCorrection runs; only tests that open the sheet that way use it.
  QDialog* correctionSheet = nullptr;
};

TEST_F(RememberWordingSheetTest, ConfirmNeedsAShortValidPairFoundInBothTexts) {
  start({launch});
  QDialog* sheet = openFromCorrection("The iPhone launch is on Friday.");
  ASSERT_NE(sheet, nullptr);
  // The raw transcript and the typed sentence are the two texts that the heard and preferred
  // wordings must be found in.
  EXPECT_EQ(labelText(*sheet, "rememberSourceRaw"), QString::fromStdString(launch.raw));
  EXPECT_EQ(labelText(*sheet, "rememberCorrected"), "The iPhone launch is on Friday.");
  // With both wording fields empty, the rule cannot be valid before anything is typed.
  EXPECT_FALSE(confirm(*sheet)->isEnabled()) << "both fields start empty";
  screenshot(*sheet, "remember_wording_sheet");

  // 80 characters is the longest context accepted and 81 the first refused, so the pair pins the
  // limit from both sides.
  const std::string context80(80, 'x');
  const std::string context81(81, 'x');
  struct Case {
    const char* name;
    const char* heard;
    const char* preferred;
    bool everywhere;
    std::string context;
    bool enabled;
  };
  // Wordings are trimmed before they are checked, so padded input passes. The two wordings must
  // differ, but a change in letter case alone is enough. A one-letter wording is refused, as is
  // one ending in a sentence mark. Heard must occur in the raw text and preferred in the sentence.
  // A context is needed only when the rule does not apply everywhere.
  const Case cases[] = {
      {"a case-only change counts", "iphone", "iPhone", true, "", true},
      {"spaces around are not part of the rule", "  iphone ", " iPhone\t", true, "", true},
      {"only spaces", "  ", "   ", true, "", false},
      {"the same wording", "iphone", "iphone", true, "", false},
      {"too short", "i", "I", true, "", false},
      {"heard not in the raw text", "ipod", "iPhone", true, "", false},
      {"preferred not in the sentence", "iphone", "iPad", true, "", false},
      {"a context is required unless everywhere", "iphone", "iPhone", false, "", false},
      {"a context given", "iphone", "iPhone", false, "launch", true},
      {"a context of 80 characters", "iphone", "iPhone", false, context80, true},
      {"a context of 81 characters", "iphone", "iPhone", false, context81, false},
      {"a sentence mark", "iphone?", "iPhone?", true, "", false},
  };
  // All cases run on one open sheet, so the button's enabled state must be recomputed on every
  // edit, not only when the sheet opens.
  for (const Case& c : cases) {
    fill(*sheet, c.heard, c.preferred, c.everywhere, c.context.c_str());
    EXPECT_EQ(confirm(*sheet)->isEnabled(), c.enabled) << c.name;
  }

  // Everywhere hides the context but keeps what was typed; it is not part of the rule.
  auto* view_ = sheet->findChild<RememberCorrectionView*>();
  // The view is found by type because formRule exposes the rule the form would save, which the
  // widgets alone do not show.
  ASSERT_NE(view_, nullptr);
  fill(*sheet, "iphone", "iPhone", false, " launch ");
  // The context is trimmed in the rule, so " launch " becomes "launch".
  EXPECT_EQ(view_->formRule().context, "launch");
  child<QCheckBox>(*sheet, "applyEverywhere")->setChecked(true);
  EXPECT_FALSE(child<QLineEdit>(*sheet, "rememberedContext")->isVisible());
  // While everywhere is checked, the rule carries an empty context even though the field still
  // holds text.
  EXPECT_EQ(view_->formRule().context, "");
  child<QCheckBox>(*sheet, "applyEverywhere")->setChecked(false);
  EXPECT_TRUE(child<QLineEdit>(*sheet, "rememberedContext")->isVisible());
  // Unchecking brings back the field's text exactly as typed, spaces included, so the trimming
  // happens only in the rule.
  EXPECT_EQ(child<QLineEdit>(*sheet, "rememberedContext")->text(), " launch ");
  screenshot(*sheet, "remember_wording_sheet_filled");
}

TEST_F(RememberWordingSheetTest, AConfirmedRuleIsWrittenToTheNotebookAndShownOnTheCorrectionSheet) {
  start({launch});
  QDialog* sheet = openFromCorrection("The iPhone launch is on Friday.");
  ASSERT_NE(sheet, nullptr);
  // The notice on the correction sheet that reports a saved rule; it must start hidden so that its
  // later appearance can only come from this confirm.
  auto* remembered = child<QWidget>(*correctionSheet, "rememberedWordingSaved");
  ASSERT_NE(remembered, nullptr);
  EXPECT_FALSE(remembered->isVisible());
  // The heard wording is padded here so the saved rule can show that it is stored trimmed.
  fill(*sheet, " iphone ", "iPhone", false, "launch");
  ASSERT_TRUE(confirm(*sheet)->isEnabled());
  click(*confirm(*sheet));
  // Lets the sheet finish closing before it is looked for.
  processEvents();
  EXPECT_EQ(sheetOver(correctionSheet, "rememberWordingSheet"), nullptr) << "closed";

  // Read from the file rather than the store, so the test checks what was actually written.
  const CorrectionNotebook notebook = notebookOnDisk();
  ASSERT_EQ(notebook.rules.size(), 1u);
  const RememberedCorrection& rule = notebook.rules[0];
  EXPECT_EQ(rule.sourceID, launch.id);
  EXPECT_EQ(rule.heard, "iphone");
  EXPECT_EQ(rule.preferred, "iPhone");
  EXPECT_EQ(rule.context, "launch");
  EXPECT_TRUE(rule.enabled);
  // The store's notebook in memory must match the file, so nothing is held back from the write.
  EXPECT_EQ(store->corrections().notebook(), notebook);
  // Remembering a rule must not rewrite the source transcript in the history.
  EXPECT_EQ(fromHistory(launch.id), launch) << "the transcript is not changed";
  // The correction sheet underneath learns of the rule.
  EXPECT_TRUE(waitFor([&] { return remembered->isVisible(); }));
  // Taken after the wait, so the image shows the notice.
  screenshot(*correctionSheet, "sentence_correction_sheet_remembered");
}

TEST_F(RememberWordingSheetTest, ADuplicateRuleIsRefusedWithItsReasonOnEveryTry) {
  start({launch});
  // A rule that applies everywhere (empty context), seeded through the store before the sheet
  // opens.
  RememberedCorrection first = RememberedCorrection::create(launch.id, "iphone", "iPhone", "");
  ASSERT_TRUE(store->rememberCorrection(first, "The iPhone launch"));
  // The sentence is in upper case, so the upper-case preferred wording typed below is found in it
  // and the form is valid.
  QDialog* sheet = openFromCorrection("The IPHONE launch is on Friday.");
  ASSERT_NE(sheet, nullptr);
  // The same heard wording and context, in another letter case.
  fill(*sheet, "IPhone", "IPHONE", true);
  // With the form valid, any refusal can only come from the store's duplicate check.
  ASSERT_TRUE(confirm(*sheet)->isEnabled());
  const char* duplicate =
      "A rule for this wording and context already exists. Manage it in Corrections & feedback.";
  // Two clicks: the reason must be set again on a repeated refusal, not only when the message
  // changes.
  for (int attempt = 0; attempt < 2; ++attempt) {
    click(*confirm(*sheet));
    processEvents();
    EXPECT_EQ(labelText(*sheet, "rememberFeedback"), duplicate) << "attempt " << attempt;
  }
  // A refused rule leaves the sheet open so the user can change it.
  EXPECT_NE(sheetOver(correctionSheet, "rememberWordingSheet"), nullptr) << "stays open";
  // The file still holds only the seeded rule.
  EXPECT_EQ(notebookOnDisk().rules, std::vector<RememberedCorrection>{first});
  screenshotOfEnd(*sheet, "remember_wording_sheet_duplicate");
}

TEST_F(RememberWordingSheetTest, AnEarlierUnrelatedErrorIsNotShownAsTheReason) {
  start({launch});
  QDialog* sheet = openFromCorrection("The iPhone launch is on Friday.");
  ASSERT_NE(sheet, nullptr);
  fill(*sheet, "iphone", "iPhone", true);
  ASSERT_TRUE(confirm(*sheet)->isEnabled());
  // A failure of a dictation stands in the banner; then the source transcript goes away, so
  // the store refuses the rule without a message of its own.
  store->setError("Please choose a clip up to 2 minutes long.");
  // With its source transcript gone, the store refuses the rule.
  store->deleteTranscript(launch.id);
  click(*confirm(*sheet));
  processEvents();
  // The sheet shows its own generic reason rather than repeating the store's standing error.
  EXPECT_EQ(labelText(*sheet, "rememberFeedback"),
            "Could not remember this rule. Save the transcript first and check both spellings.");
  // The refusal leaves the store's error untouched.
  EXPECT_EQ(store->error(), "Please choose a clip up to 2 minutes long.");
}

TEST_F(RememberWordingSheetTest, AnEditKeepsTheRulesIdentityAndPlace) {
  start({launch});
  RememberedCorrection other = RememberedCorrection::create(launch.id, "friday", "Friday", "");
  // An explicit creation date, so the test can check that the edit keeps it.
  RememberedCorrection edited =
      RememberedCorrection::create(launch.id, "iphone", "iPhone", "", Date{500});
  // Disabled before saving, so the test can show that the edit keeps this flag.
  edited.enabled = false;
  // Stored first, then the other rule, so the edited rule sits at index 0 and its place can be
  // checked afterwards.
  ASSERT_TRUE(store->rememberCorrection(edited, "iPhone"));
  ASSERT_TRUE(store->rememberCorrection(other, "Friday"));

  // Passing the existing rule opens the sheet for an edit, directly over the root view rather than
  // over a correction sheet.
  openRememberWordingSheet(*store, view.get(), launch, edited.preferred, edited);
  QDialog* sheet = sheetOver(view.get(), "rememberWordingSheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(child<QLineEdit>(*sheet, "rememberedHeard")->text(), "iphone");
  EXPECT_EQ(child<QLineEdit>(*sheet, "rememberedPreferred")->text(), "iPhone");
  // Checked because the stored rule has an empty context.
  EXPECT_TRUE(child<QCheckBox>(*sheet, "applyEverywhere")->isChecked());
  // The new preferred wording occurs nowhere in a sentence: an edit is tested against itself.
  child<QLineEdit>(*sheet, "rememberedPreferred")->setText("iPhone 16");
  // Enabled even though the new wording is in neither text, since an edit is checked against the
  // rule itself.
  ASSERT_TRUE(confirm(*sheet)->isEnabled());
  click(*confirm(*sheet));
  processEvents();

  const CorrectionNotebook notebook = notebookOnDisk();
  ASSERT_EQ(notebook.rules.size(), 2u);
  // The edit replaces the rule in place instead of appending a new one.
  EXPECT_EQ(notebook.rules[0].id, edited.id) << "kept its place";
  EXPECT_EQ(notebook.rules[0].preferred, "iPhone 16");
  EXPECT_FALSE(notebook.rules[0].enabled);
  EXPECT_EQ(notebook.rules[0].createdAt, edited.createdAt);
  // The other rule is unchanged and stays second.
  EXPECT_EQ(notebook.rules[1], other);
}

}  // namespace
}  // namespace orvallo::testing

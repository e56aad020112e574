// The spoken-language sheet and the region picker on a real store: every choice is checked in
// the "preferences.json" it writes, and what the sheet shows follows the preferences.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "model/interface_language.h"
#include "model/language_region.h"
#include "ui/pages/languages/language_choices.h"
#include "ui/pages/languages/language_settings_view.h"
#include "ui/pages/languages/region_picker_view.h"
#include "ui/pages/settings/toggle_switch.h"
#include "ui/shell/interface_text.h"
#include "ui/support/shell_fixture.h"
#include "ui/support/ui_harness.h"

namespace orvallo {
namespace {

using L = SpeechLanguage;
using testing::child;
using testing::click;
using testing::processEvents;
using testing::screenshot;

// Tests the spoken-language sheet and its region picker by driving their buttons, search fields
// and arrows on a store from makeStore, then checking the "preferences.json" the store writes, the
// store's in-memory preferences and the widgets shown. Language rows are found by object name,
// "language:" followed by the language's stored text, so rowName is what ties a SpeechLanguage to
// its button. SetUp puts the interface text back to English with no recorded missing keys, so
// label strings compare in English and each test's translation check sees only its own lookups.
// setPreferences may run before open() or while the sheet is up, and the sheet is expected to
// follow the change. The last tests check region ordering and localized region names directly,
// without opening the sheet.
QString rowName(SpeechLanguage language) {
  const std::string_view text = storedText(language);
  return QStringLiteral("language:") + QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Holds the sheet in a QPointer, so a sheet deleted by a test or by the code under test reads as
// null instead of dangling.
class LanguageSheetTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    InterfaceText::instance().setLanguage(InterfaceLanguage::english);
    InterfaceText::instance().forgetMissingKeys();
    store = makeStore();
  }
  void TearDown() override {
    // Runs only if the sheet still exists, and runs before the store is reset because the sheet
    // was opened on that store.
    if (sheet) delete sheet.data();
    store.reset();
  }

  // Opens the sheet as the pages do and returns its view.
  LanguageSettingsView& open() {
    // A null parent makes the sheet a top-level window, which is why it is shown and waited on
    // here.
    sheet = presentSpokenLanguageSheet(*store, nullptr);
    sheet->show();
    // Waiting for exposure gives widgets real geometry before any scrolling, position measurement
    // or screenshot.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
    processEvents();
    // Dereferenced without a check, so each test relies on the sheet always containing a
    // LanguageSettingsView.
    return *sheet->findChild<LanguageSettingsView*>();
  }

  void setPreferences(const std::function<void(AppPreferences&)>& change) {
    // Copies, edits and writes back the whole struct, so only the fields the lambda touches
    // change.
    AppPreferences p = store->preferences();
    change(p);
    store->setPreferences(p);
    processEvents();
  }

  // What "preferences.json" holds now.
  AppPreferences saved() const {
    // Reads the file on each call, so checks see what reached disk, not just the store's memory.
    return AppPreferences::fromJsonText(testing::readFile(data / "preferences.json"));
  }

  QPushButton* row(SpeechLanguage language) {
    // Gives nullptr when no row has that name, for example when a search has filtered it out.
    return sheet->findChild<QPushButton*>(rowName(language));
  }
  // Every language row shown, in order.
  std::vector<QPushButton*> rows() {
    std::vector<QPushButton*> found;
    // Keeps only "language:" buttons, dropping arrows, auto-detect and other buttons; the order is
    // findChildren's, which the tests take as display order.
    for (QPushButton* b : sheet->findChildren<QPushButton*>())
      if (b->objectName().startsWith("language:")) found.push_back(b);
    return found;
  }
  void clickRow(SpeechLanguage language) {
    QPushButton* button = row(language);
    // ASSERT_NE inside a void helper returns from clickRow only; the message names the missing
    // language by its stored text.
    ASSERT_NE(button, nullptr) << storedText(language);
    click(*button);
    processEvents();
  }
  QString labelText(const char* name) {
    auto* label = sheet->findChild<QLabel*>(name);
    // A missing label gives a readable placeholder that fails the comparison instead of a null
    // dereference.
    return label != nullptr ? label->text() : QString("<missing %1>").arg(name);
  }

  std::unique_ptr<AppStore> store;
  QPointer<QDialog> sheet;
};

TEST_F(LanguageSheetTest, SelectionsAndMovesAreWrittenAsThePairOfFields) {
  LanguageSettingsView& view = open();
  (void)view;
  // With nothing chosen, the language order section is not built at all.
  EXPECT_EQ(sheet->findChild<QWidget*>("languageOrder"), nullptr);
  EXPECT_EQ(labelText("spokenLanguagesHeader"), "Spoken languages · 0/3");
  EXPECT_EQ(labelText("spokenLanguagesSummary"), "Auto-detect");
  EXPECT_EQ(sheet->findChild<QLabel*>("autoDetectSymbol")->property("symbol"),
            "checkmark.circle.fill");
  screenshot(*sheet, "language_sheet_empty");

  // Each step is an action, the expected frequentLanguages after it and the expected language
  // field.
  struct Step {
    std::function<void()> act;
    std::vector<SpeechLanguage> frequent;
    SpeechLanguage language;
  };
  // Traced: one choice makes language that choice; two or more make it autoDetect; dropping back
  // to one (english) makes it that one again; the auto-detect button clears the list.
  const Step steps[] = {
      {[&] { clickRow(L::cantonese); }, {L::cantonese}, L::cantonese},
      {[&] { clickRow(L::english); }, {L::cantonese, L::english}, L::autoDetect},
      {[&] { clickRow(L::mandarin); }, {L::cantonese, L::english, L::mandarin}, L::autoDetect},
      // The third row's arrow swaps it with the second.
      {[&] {
         // Suffixes are zero-based order positions: [cantonese, english, mandarin] becomes
         // [cantonese, mandarin, english].
         click(*sheet->findChild<QPushButton*>("moveLanguageEarlier-2"));
         processEvents();
       },
       {L::cantonese, L::mandarin, L::english},
       L::autoDetect},
      {[&] {
         // Position 1 moves to 0: [cantonese, mandarin, english] becomes [mandarin, cantonese,
         // english].
         click(*sheet->findChild<QPushButton*>("moveLanguageEarlier-1"));
         processEvents();
       },
       {L::mandarin, L::cantonese, L::english},
       L::autoDetect},
      {[&] { clickRow(L::cantonese); }, {L::mandarin, L::english}, L::autoDetect},
      {[&] { clickRow(L::mandarin); }, {L::english}, L::english},
      {[&] {
         click(*sheet->findChild<QPushButton*>("autoDetect"));
         processEvents();
       },
       {},
       L::autoDetect},
  };
  int index = 0;
  for (const Step& step : steps) {
    // The trace shows the step number before the increment, so the first step is traced as 0 while
    // index is then 1.
    SCOPED_TRACE(index++);
    step.act();
    EXPECT_EQ(saved().frequentLanguages, step.frequent);
    EXPECT_EQ(saved().language, step.language);
    // Checks memory as well as disk so that each step must update both.
    EXPECT_EQ(store->preferences().frequentLanguages, step.frequent);
    EXPECT_EQ(labelText("spokenLanguagesHeader"),
              QStringLiteral("Spoken languages · %1/3").arg(step.frequent.size()));
    // index is 3 right after the third step, when all three slots are filled.
    if (index == 3) screenshot(*sheet, "language_sheet_three_chosen");
  }
}

// The "Language order" section above the list grows with each choice and shrinks with each
// removal; the list scrolls by as much, so the clicked row stays under the pointer.
TEST_F(LanguageSheetTest, TheClickedRowStaysUnderThePointer) {
  open();
  auto* scroll = sheet->findChild<QScrollArea*>("languageList");
  ASSERT_NE(scroll, nullptr);
  const std::vector<QPushButton*> shown = rows();
  ASSERT_GE(shown.size(), 14u);
  // Rows far enough down that the list has to scroll; the first is clicked again at the end.
  const QString names[] = {shown[9]->objectName(), shown[11]->objectName(), shown[13]->objectName(),
                           shown[9]->objectName()};
  auto topInView = [&](QWidget* widget) {
    return widget->mapTo(scroll->viewport(), QPoint(0, 0)).y();
  };
  for (const QString& name : names) {
    QPushButton* target = sheet->findChild<QPushButton*>(name);
    ASSERT_NE(target, nullptr) << name.toStdString();
    // The 120-pixel vertical margin leaves the target clear of the viewport edge so it has room to
    // shift if scrolling went wrong.
    scroll->ensureWidgetVisible(target, 0, 120);
    processEvents();
    const int before = topInView(target);
    const bool wasSelected = target->property("selected").toBool();
    // A click rebuilds the rows, so the test waits for the old button to be destroyed and a new
    // one of the same name with flipped selection to appear.
    const QPointer<QPushButton> clicked = target;
    click(*target);
    QPushButton* after = nullptr;
    ASSERT_TRUE(waitFor([&] {
      after = sheet->findChild<QPushButton*>(name);
      return clicked.isNull() && after != nullptr &&
             after->property("selected").toBool() != wasSelected;
    }));
    processEvents();
    // A nonzero scroll value shows the list was scrolled, so the unchanged position is not only
    // because the list sat at the top.
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0) << name.toStdString();
    // The new row's top must match the clicked row's, meaning the scroll made up exactly for the
    // order section's change in height.
    EXPECT_EQ(topInView(after), before) << name.toStdString();
    if (name == names[1]) screenshot(*sheet, "language_sheet_row_kept_in_place");
  }
}

TEST_F(LanguageSheetTest, AtThreeOnlyTheChosenRowsStayEnabled) {
  // Three is the limit shown in the header, so every unchosen row is expected to be disabled.
  setPreferences([](AppPreferences& p) { p.frequentLanguages = {L::german, L::french, L::tamil}; });
  open();
  for (QPushButton* button : rows()) {
    const bool chosen = button->property("selected").toBool();
    EXPECT_EQ(button->isEnabled(), chosen) << button->objectName().toStdString();
  }
  // Only the second and third order rows carry the arrow.
  EXPECT_EQ(sheet->findChild<QPushButton*>("moveLanguageEarlier-0"), nullptr);
  EXPECT_NE(sheet->findChild<QPushButton*>("moveLanguageEarlier-1"), nullptr);
  EXPECT_NE(sheet->findChild<QPushButton*>("moveLanguageEarlier-2"), nullptr);
  // Removing one leaves two of three, so unchosen rows such as Japanese become enabled again.
  clickRow(L::french);
  EXPECT_TRUE(row(L::japanese)->isEnabled());
}

TEST_F(LanguageSheetTest, LanguageAloneIsTheSelectionWhenTheListIsEmpty) {
  setPreferences([](AppPreferences& p) {
    p.frequentLanguages = {};
    p.language = L::english;
  });
  open();
  // With an empty list, the language field alone marks the row as selected and fills order
  // position 0.
  EXPECT_TRUE(row(L::english)->property("selected").toBool());
  EXPECT_EQ(labelText("orderLanguage-0"), QString::fromStdString(store->languageTitle(L::english)));
  // The auto-detect symbol changes from the filled checkmark to a plain circle once a language is
  // selected.
  EXPECT_EQ(sheet->findChild<QLabel*>("autoDetectSymbol")->property("symbol"), "circle");
}

TEST_F(LanguageSheetTest, SearchFiltersOnlyTheLanguageList) {
  LanguageSettingsView& view = open();
  struct Case {
    QString search;
    std::vector<SpeechLanguage> shown;
  };
  const Case cases[] = {
      {"canto", {L::cantonese}},  // the English name, though the stored text is 廣東話
      {"CANTO", {L::cantonese}},
      {"廣東", {L::cantonese}},
      {"zzzz", {}},
  };
  for (const Case& c : cases) {
    view.searchField()->setText(c.search);
    processEvents();
    std::vector<QString> names;
    for (QPushButton* b : rows()) names.push_back(b->objectName());
    std::vector<QString> expected;
    for (SpeechLanguage language : c.shown) expected.push_back(rowName(language));
    EXPECT_EQ(names, expected) << c.search.toStdString();
    // The other sections stay.
    EXPECT_NE(sheet->findChild<QPushButton*>("usePunctuationOnly"), nullptr);
    EXPECT_EQ(labelText("spokenLanguagesHeader"), "Spoken languages · 0/3");
    if (c.search == "canto") screenshot(*sheet, "language_sheet_searching");
  }
  view.searchField()->clear();
  processEvents();
  // Clearing the search restores all 100 language rows.
  EXPECT_EQ(rows().size(), 100u);
}

TEST_F(LanguageSheetTest, RegionSuggestionsLeadTheListAndMarkUnavailableLanguages) {
  struct Case {
    const char* region;
    std::vector<SpeechLanguage> first;
    bool unavailableNote;
  };
  // "custom" and Hong Kong each put three suggestions first in different orders; Taiwan lists none
  // but shows the unavailable note.
  const Case cases[] = {
      {"custom", {L::english, L::cantonese, L::mandarin}, false},
      {"Hong Kong", {L::cantonese, L::english, L::mandarin}, false},
      {"Taiwan", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    setPreferences([&](AppPreferences& p) { p.languageRegion = c.region; });
    open();
    const std::vector<QPushButton*> shown = rows();
    ASSERT_EQ(shown.size(), 100u);
    const LanguageRegion& region = LanguageRegion::lookup(c.region);
    for (std::size_t i = 0; i < c.first.size(); ++i)
      EXPECT_EQ(shown[i]->objectName(), rowName(c.first[i]));
    std::size_t suggested = 0;
    for (QPushButton* b : shown) suggested += b->property("suggested").toBool() ? 1 : 0;
    // Every suggested language is marked, not only those checked at the top of the list.
    EXPECT_EQ(suggested, region.suggestions.size());
    EXPECT_EQ(sheet->findChild<QLabel*>("unavailableNote") != nullptr, c.unavailableNote);
    // Deleted so the next case opens a new sheet built from that case's region; the QPointer then
    // reads as null, so TearDown skips it.
    delete sheet.data();
  }
}

TEST_F(LanguageSheetTest, BuiltInDetectionReplacesTheToggle) {
  setPreferences([](AppPreferences& p) {
    // With this model and no toggle shown, detectLanguagesFirst and the reference languages stay
    // in preferences.
    p.speechModel = SpeechModel::qwenSpeech;
    p.detectLanguagesFirst = true;
    p.frequentLanguages = {L::cantonese};
  });
  open();
  EXPECT_EQ(sheet->findChild<ToggleSwitch*>("detectLanguagesFirst"), nullptr);
  EXPECT_NE(sheet->findChild<QLabel*>("builtInDetectionNote"), nullptr);
  EXPECT_NE(sheet->findChild<QLabel*>("referenceLanguages"), nullptr);

  // Switching to the balanced model while the sheet is open brings back the toggle, already on
  // from the saved value.
  setPreferences([](AppPreferences& p) { p.speechModel = SpeechModel::balanced; });
  auto* toggle = sheet->findChild<ToggleSwitch*>("detectLanguagesFirst");
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->isChecked());
  click(*toggle);
  processEvents();
  // Turning it off is written at once and removes the reference languages label.
  EXPECT_FALSE(saved().detectLanguagesFirst);
  EXPECT_EQ(sheet->findChild<QLabel*>("referenceLanguages"), nullptr);
}

TEST_F(LanguageSheetTest, PunctuationOnlySetsModeAndAssistanceAndKeepsTheSheet) {
  setPreferences([](AppPreferences& p) {
    p.mode = WritingMode::email;
    p.polishEnabled = false;
  });
  open();
  click(*sheet->findChild<QPushButton*>("usePunctuationOnly"));
  processEvents();
  // One click sets both mode and polishEnabled, and the sheet stays open.
  EXPECT_EQ(saved().mode, WritingMode::punctuate);
  EXPECT_TRUE(saved().polishEnabled);
  EXPECT_TRUE(sheet->isVisible());
}

TEST_F(LanguageSheetTest, ComparePackagesShowsTheirPageAndCloses) {
  open();
  click(*sheet->findChild<QPushButton*>("compareOfflinePackages"));
  processEvents();
  EXPECT_EQ(store->page(), AppPage::models);
  // Passes whether the sheet was hidden or deleted after opening the models page.
  EXPECT_TRUE(!sheet || !sheet->isVisible());
}

// ---- Region picker ----

TEST_F(LanguageSheetTest, RegionOrderPinsFourThenComparesScalars) {
  std::vector<std::string> ids;
  // Four pinned ids come first, then the rest; the three checks below show the rest compared by
  // code point: 'z' 0x7A before 'ô' 0xF4, 'R' 0x52 before 'o' 0x6F, 'A' before 'g'.
  for (const LanguageRegion* region : language_choices::regionOrder()) ids.push_back(region->id);
  ASSERT_EQ(ids.size(), 104u);
  const std::vector<std::string> head = {"custom",  "Hong Kong", "Singapore", "Malaysia",
                                         "Algeria", "Angola",    "Argentina"};
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 7), head);
  EXPECT_EQ(ids.back(), "Zimbabwe");
  auto at = [&](const std::string& id) {
    // A missing id gives ids.size(), which would place it after every found id.
    return std::find(ids.begin(), ids.end(), id) - ids.begin();
  };
  EXPECT_LT(at("Czechia"), at("Côte d'Ivoire"));
  EXPECT_LT(at("DR Congo"), at("Dominican Republic"));
  EXPECT_LT(at("UAE"), at("Uganda"));
}

TEST_F(LanguageSheetTest, ChoosingARegionWritesItAndItsLanguages) {
  // A region with one suggestion stores it as the only language too.
  const LanguageRegion* single = nullptr;
  // Takes the first region in table order with exactly one suggestion.
  for (const LanguageRegion& r : LanguageRegion::all())
    if (r.suggestions.size() == 1 && !single) single = &r;
  ASSERT_NE(single, nullptr);

  struct Case {
    std::string region;
    std::vector<SpeechLanguage> frequent;
    SpeechLanguage language;
  };
  // Cases run in order and share one sheet, so "custom" keeps the single-suggestion region's
  // languages written by the case before it.
  const std::vector<Case> cases = {
      {"Hong Kong", {L::cantonese, L::english}, L::autoDetect},
      {"Singapore", {L::english, L::mandarin, L::malay}, L::autoDetect},
      {single->id, single->suggestions, single->suggestions.front()},
      // "custom" keeps the languages chosen before.
      {"custom", single->suggestions, single->suggestions.front()},
  };
  LanguageSettingsView& view = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    // Applying a region closes the picker, so each case opens it again.
    click(*sheet->findChild<QPushButton*>("regionalSuggestions"));
    processEvents();
    ASSERT_NE(view.regionPicker(), nullptr);
    RegionPickerView& picker = *view.regionPicker();
    if (c.region == "Hong Kong") {
      EXPECT_EQ(picker.shownRegionIDs().mid(0, 4),
                QStringList({"custom", "Hong Kong", "Singapore", "Malaysia"}));
      auto* hongKong = picker.findChild<QPushButton*>("region:Hong Kong");
      // A region's languages are shown joined with " + "; "custom" has no such label.
      EXPECT_EQ(hongKong->findChild<QLabel*>("regionLanguages")->text(), "Cantonese + English");
      EXPECT_EQ(
          picker.findChild<QPushButton*>("region:custom")->findChild<QLabel*>("regionLanguages"),
          nullptr);
      screenshot(*sheet, "region_picker");
    }
    auto* button = picker.findChild<QPushButton*>(QString::fromStdString("region:" + c.region));
    ASSERT_NE(button, nullptr);
    click(*button);
    processEvents();
    EXPECT_EQ(view.regionPicker(), nullptr) << "applying returns to the list";
    EXPECT_EQ(saved().languageRegion, c.region);
    EXPECT_EQ(saved().frequentLanguages, c.frequent);
    EXPECT_EQ(saved().language, c.language);
    QDialog* stillOpen = sheet.data();
    ASSERT_NE(stillOpen, nullptr) << "applying a region keeps the sheet";
    EXPECT_TRUE(stillOpen->isVisible());
    if (c.region == "Hong Kong") {
      EXPECT_EQ(labelText("regionalSuggestionsValue"), "Hong Kong");
      EXPECT_EQ(rows()[0]->objectName(), rowName(L::cantonese));
      screenshot(*sheet, "language_sheet_region_applied");
    }
  }
  // After the last case applies "custom", the value label shows "Custom" rather than the id.
  EXPECT_EQ(labelText("regionalSuggestionsValue"), "Custom");
}

TEST_F(LanguageSheetTest, RegionSearchUsesTheTitleAndTheShownName) {
  setPreferences([](AppPreferences& p) { p.languageRegion = "Japan"; });
  LanguageSettingsView& view = open();
  view.openRegionPicker();
  RegionPickerView& picker = *view.regionPicker();
  // The check mark appears only on the region stored in preferences.
  EXPECT_NE(picker.findChild<QPushButton*>("region:Japan")->findChild<QLabel*>("regionCheck"),
            nullptr);
  EXPECT_EQ(picker.findChild<QPushButton*>("region:Hong Kong")->findChild<QLabel*>("regionCheck"),
            nullptr);
  struct Case {
    QString search;
    QStringList ids;
  };
  const Case cases[] = {
      {"香港", {"Hong Kong"}},
      {"hong kong", {"Hong Kong"}},
      {"cust", {"custom"}},
      {"zzzz", {}},
  };
  for (const Case& c : cases) {
    picker.searchField()->setText(c.search);
    processEvents();
    EXPECT_EQ(picker.shownRegionIDs(), c.ids) << c.search.toStdString();
    // The caption stays whether or not the search matches anything.
    EXPECT_NE(picker.findChild<QLabel*>("regionCaption"), nullptr);
  }
  click(*picker.findChild<QPushButton*>("regionBack"));
  processEvents();
  EXPECT_EQ(view.regionPicker(), nullptr);
  EXPECT_EQ(saved().languageRegion, "Japan") << "going back writes nothing";
}

TEST_F(LanguageSheetTest, EveryTextOfSheetAndPickerIsTranslated) {
  // Both the interface text and the stored preference are switched, so the sheet and the picker
  // both render in Traditional Chinese.
  InterfaceText::instance().setLanguage(InterfaceLanguage::traditionalChinese);
  setPreferences([](AppPreferences& p) {
    p.interfaceLanguage = InterfaceLanguage::traditionalChinese;
    p.languageRegion = "Taiwan";
    p.frequentLanguages = {L::mandarin, L::english};
  });
  LanguageSettingsView& view = open();
  EXPECT_EQ(labelText("regionalSuggestionsValue"), "台灣");
  screenshot(*sheet, "language_sheet_zh_hant");
  view.openRegionPicker();
  processEvents();
  screenshot(*sheet, "region_picker_zh_hant");
  // A wrapped note gets the height its text needs at its width, not one squeezed line.
  auto* caption = sheet->findChild<QLabel*>("regionCaption");
  // heightForWidth gives the height the wrapped caption needs at its current width.
  EXPECT_GE(caption->height(), caption->heightForWidth(caption->width()));
  // gtest streams the message only on failure, so begin() is read only when the set is not empty.
  EXPECT_TRUE(InterfaceText::instance().missingKeys().empty())
      << *InterfaceText::instance().missingKeys().begin();
  InterfaceText::instance().setLanguage(InterfaceLanguage::english);
}

// The region names come from the table's Chinese titles; the Simplified ones are converted.
TEST_F(LanguageSheetTest, RegionNamesInThreeLanguages) {
  struct Case {
    const char* id;
    const char* traditional;
    const char* simplified;
  };
  const Case cases[] = {
      {"Hong Kong", "香港", "香港"},
      {"Russia", "俄羅斯", "俄罗斯"},
      {"Taiwan", "台灣", "台湾"},
  };
  for (const Case& c : cases) {
    // English returns the id itself; the Chinese titles come from the region table.
    EXPECT_EQ(localized(InterfaceLanguage::english, c.id, {}), c.id);
    EXPECT_EQ(localized(InterfaceLanguage::traditionalChinese, c.id, {}), c.traditional);
    EXPECT_EQ(localized(InterfaceLanguage::simplifiedChinese, c.id, {}), c.simplified);
  }
  for (const LanguageRegion& region : LanguageRegion::all())
    EXPECT_TRUE(hasInterfaceText(region.id == "custom" ? "Custom" : region.id)) << region.id;
}

}  // namespace
}  // namespace orvallo

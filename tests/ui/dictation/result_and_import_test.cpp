// The result card (texts, original, delivery, count, enabling), the empty state's two
// arrangements, the privacy line, and audio import through the file picker.
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include "app/store/store_texts.h"
#include "dictation_fixture.h"
#include "ui/pages/dictation/empty_state.h"
#include "ui/pages/dictation/fitting_row.h"
#include "ui/pages/dictation/recorder_card.h"
#include "ui/pages/dictation/result_card.h"

namespace orvallo::testing {
namespace {

class ResultCardTest : public DictationTest {};

TEST_F(ResultCardTest, ShowsTheResultAndDelivers) {
  show();
  // One emoji of several code points, then Chinese: each is one character.
  store->editText("👍🏽 你好。");
  processEvents();
  ASSERT_TRUE(find("resultCard")->isVisible());
  EXPECT_FALSE(find("emptyState")->isVisible());
  EXPECT_EQ(textOf("resultHeading"), "Your words, ready.");
  EXPECT_EQ(textOf("resultText"), "👍🏽 你好。");
  EXPECT_EQ(textOf("characterCount"), "5 characters");
  EXPECT_TRUE(find<FittingRow>("deliveryRow")->isWide());
  EXPECT_TRUE(ActionStyle::isPrimary(button("copyText")));
  EXPECT_FALSE(ActionStyle::isPrimary(button("insertText")));
  EXPECT_FALSE(ActionStyle::isPrimary(button("correctCurrentTranscript")));
  for (const char* name : {"copyText", "insertText", "correctCurrentTranscript", "refineText"}) {
    EXPECT_TRUE(button(name)->isEnabled()) << name;
  }
  // The text model is installed: "Refine text" is offered, a button of the window's own.
  EXPECT_TRUE(button("refineText")->isVisible());
  EXPECT_EQ(button("refineText")->style(), button("insertText")->style());
  // At the window's first width the four buttons and the count share one row.
  const auto middle = [&](const char* name) {
    QWidget* widget = find(name);
    return widget->mapTo(root.get(), widget->rect().center()).y();
  };
  for (const char* name :
       {"insertText", "correctCurrentTranscript", "refineText", "characterCount"})
    EXPECT_LE(std::abs(middle(name) - middle("copyText")), 1) << name;
  const auto left = [&](const char* name) { return find(name)->mapTo(root.get(), QPoint()).x(); };
  EXPECT_LT(left("refineText"), left("copyText")) << "the edits come first";
  screenshot(*root, "result_card");

  click(*button("copyText"));
  EXPECT_EQ(store->status(), "Copied. Ready to paste.");

  // "Original" shows the recogniser's text, empty here, without the minimum height.
  auto* original = find<QCheckBox>("showOriginal");
  EXPECT_EQ(original->text(), "Original");
  click(*original);
  EXPECT_TRUE(original->isChecked());
  EXPECT_EQ(textOf("resultText"), "");
  EXPECT_EQ(find("resultText")->minimumHeight(), 0);
  click(*original);
  EXPECT_EQ(find("resultText")->minimumHeight(), 130);
  EXPECT_EQ(textOf("resultText"), "👍🏽 你好。");

  // A text of spaces is a result; an empty one brings the empty state back.
  store->editText("   ");
  processEvents();
  EXPECT_TRUE(find("resultCard")->isVisible());
  store->editText("");
  processEvents();
  EXPECT_FALSE(find("resultCard")->isVisible());
  EXPECT_TRUE(find("emptyState")->isVisible());
}

TEST_F(ResultCardTest, CorrectOpensTheSentenceSheetAndRefineRunsWritingAssistance) {
  show([](AppPreferences& p) { p.mode = WritingMode::clean; });
  record();
  ASSERT_TRUE(settle());
  processEvents();
  ASSERT_FALSE(store->text().empty());
  click(*button("correctCurrentTranscript"));
  EXPECT_TRUE(store->correctionDraft().has_value());
  store->setCorrectionDraft(std::nullopt);
  processEvents();

  // Refine: writing assistance once more; the card stays with its buttons disabled.
  Gate refineGate;
  scripts.text->beforeChunk = [&](size_t) { refineGate.pass(); };
  click(*button("refineText"));
  ASSERT_TRUE(waitFor([&] { return refineGate.entered(); }));
  processEvents();
  EXPECT_EQ(store->phase(), RecordingPhase::polishing);
  EXPECT_TRUE(find("resultCard")->isVisible());
  for (const char* name : {"copyText", "insertText", "correctCurrentTranscript", "refineText"}) {
    EXPECT_FALSE(button(name)->isEnabled()) << name;
  }
  refineGate.open();
  ASSERT_TRUE(waitFor([&] { return store->phase() == RecordingPhase::idle; }));
  processEvents();
  EXPECT_TRUE(button("copyText")->isEnabled());
}

// At the window's default size the result card is below the fold: when a run ends with a
// result the page scrolls to the whole card and the keyboard is on "Copy text".
TEST_F(ResultCardTest, AResultIsBroughtIntoViewWithTheKeyboardOnCopy) {
  RootView& view = show();
  view.resize(1120, 800);
  processEvents();
  auto* scroll = find<QScrollArea>("pageScroll");
  QWidget* card = find("resultCard");
  auto cardInView = [&] {
    const QRect area(card->mapTo(scroll->viewport(), QPoint(0, 0)), card->size());
    return card->isVisible() && scroll->viewport()->rect().contains(area);
  };
  record();
  ASSERT_TRUE(settle());
  ASSERT_FALSE(store->text().empty());
  EXPECT_TRUE(waitFor(cardInView, 3000));
  EXPECT_GT(scroll->verticalScrollBar()->value(), 0) << "the card was below the fold";
  EXPECT_EQ(view.focusWidget(), button("copyText"));
  screenshot(view, "result_brought_into_view");
}

TEST_F(ResultCardTest, WithoutTheTextModelThereIsNoRefine) {
  show([](AppPreferences& p) { p.textModel = TextModel::quality; });
  store->editText("hello");
  processEvents();
  EXPECT_TRUE(find("resultCard")->isVisible());
  EXPECT_FALSE(button("refineText")->isVisible());
  EXPECT_TRUE(button("copyText")->isVisible());
}

TEST_F(ResultCardTest, NarrowCardStacksTheDeliveryRow) {
  open();
  store->editText("hello");
  ResultCard card(*store);
  card.resize(260, 500);
  card.show();
  processEvents();
  auto* row = child<FittingRow>(card, "deliveryRow");
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->isWide());
  EXPECT_GT(child(card, "characterCount")->y(), child(card, "copyText")->y());
  const auto top = [&](const char* name) { return child(card, name)->mapTo(&card, QPoint()).y(); };
  EXPECT_GT(top("copyText"), top("refineText")) << "the delivery under the edits";
  screenshot(card, "result_card_narrow");

  // Widened again, everything comes back onto one row.
  card.resize(900, 500);
  processEvents();
  EXPECT_TRUE(row->isWide());
  EXPECT_EQ(top("copyText"), top("refineText"));
  screenshot(card, "result_card_widened");
}

TEST_F(ResultCardTest, EmptyStateArrangements) {
  EmptyState state;
  state.resize(1000, 300);
  state.show();
  processEvents();
  EXPECT_TRUE(state.isSideBySide());
  QList<QLabel*> bodies = state.findChildren<QLabel*>("stepBody");
  ASSERT_EQ(bodies.size(), 3);
  EXPECT_EQ(bodies[0]->property("plainText").toString(),
            "English, 中文, 廣東話.\nEven a little of each.");
  // The cards share the width equally.
  EXPECT_LE(std::abs(child(state, "step-1")->width() - child(state, "step-3")->width()), 1);
  screenshot(state, "empty_state_wide");

  state.resize(state.sideBySideWidth() - 10, 600);
  processEvents();
  EXPECT_FALSE(state.isSideBySide());
  EXPECT_EQ(bodies[0]->property("plainText").toString(),
            "English, 中文, 廣東話 — even a little of each.");
  EXPECT_EQ(bodies[2]->property("plainText").toString(),
            "Copy your words or send them to your keyboard.");
  EXPECT_EQ(child(state, "step-1")->width(), child(state, "step-2")->width());
  EXPECT_LT(child(state, "step-1")->y(), child(state, "step-2")->y());
  screenshot(state, "empty_state_stacked");

  // Step numbers are never translated.
  InterfaceText::instance().setLanguage(InterfaceLanguage::traditionalChinese);
  EXPECT_EQ(child<QLabel>(state, "stepNumber")->text(), "01");
  EXPECT_EQ(child<QLabel>(state, "stepTitle")->text(), "說出你的想法");
  InterfaceText::instance().setLanguage(InterfaceLanguage::english);
}

TEST_F(ResultCardTest, PrivacyLineFollowsHistorySaving) {
  show();
  EXPECT_EQ(textOf("privacyLine"),
            "Audio is deleted after processing. History is saved on this device.");
  configureWith([](AppPreferences& p) { p.keepHistory = false; });
  EXPECT_EQ(textOf("privacyLine"), "Audio is deleted after processing. History saving is paused.");
}

class ImportTest : public DictationTest {
 protected:
  // Types the file's path into the open picker, as a user would, and confirms.
  static void choose(QFileDialog& picker, const std::filesystem::path& file) {
    auto* name = picker.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(file.string()));
    ASSERT_EQ(picker.selectedFiles(), QStringList{QString::fromStdString(file.string())});
    static_cast<QDialog&>(picker).accept();  // the file dialog's own accept
  }
  QFileDialog* openPicker() {
    click(*button("importAudio"));
    processEvents();
    auto* picker = root->window()->findChild<QFileDialog*>("audioFilePicker");
    EXPECT_NE(picker, nullptr);
    if (picker != nullptr) {
      EXPECT_TRUE(picker->isVisible());
    }
    return picker;
  }
};

// The chosen clip is transcribed like a recording and stays where it was.
TEST_F(ImportTest, ChosenClipIsTranscribedAndKept) {
  show();
  scripts.native->texts = {"imported words"};
  const std::filesystem::path clip = temp.path() / "clips" / "note.wav";
  writeWav(clip, square(24000, 8000));
  const std::string bytes = readFile(clip);

  QFileDialog* picker = openPicker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->fileMode(), QFileDialog::ExistingFile);
  // The picker starts at home (the test's own), not in the folder the program runs in.
  EXPECT_EQ(picker->directory().absolutePath(), QDir::homePath());
  EXPECT_NE(QDir::homePath(), QDir::currentPath());
  screenshot(*picker, "import_picker_home");
  const QString filter = RecorderCard::audioNameFilter();
  for (const char* pattern : {"*.wav", "*.mp3", "*.flac", "*.ogg", "*.m4a"}) {
    EXPECT_TRUE(filter.contains(pattern)) << pattern;
  }
  EXPECT_TRUE(filter.startsWith("Audio files ("));
  // Playlists only point at audio: they are not offered.
  for (const char* pattern : {"*.m3u", "*.pls"}) {
    EXPECT_FALSE(filter.contains(QString(pattern) + " ")) << pattern;
  }
  // A second press while the picker is open opens no second one.
  click(*button("importAudio"));
  EXPECT_EQ(root->window()->findChildren<QFileDialog*>("audioFilePicker").size(), 1);

  choose(*picker, clip);
  ASSERT_TRUE(waitFor([&] { return store->phase() != RecordingPhase::idle; }));
  ASSERT_TRUE(settle());
  processEvents();
  EXPECT_EQ(store->text(), "imported words");
  EXPECT_TRUE(find("resultCard")->isVisible());
  ASSERT_TRUE(std::filesystem::exists(clip)) << "an imported clip is never deleted";
  EXPECT_EQ(readFile(clip), bytes);

  // Opened again, the picker is where the last clip came from.
  picker = openPicker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->directory().absolutePath(),
            QString::fromStdString(clip.parent_path().string()));
  picker->reject();
}

// A clip chosen after the store stopped being ready is dropped without a message; a cancelled
// picker delivers nothing.
TEST_F(ImportTest, ChoiceIgnoredWhenNoLongerReadyAndCancelDoesNothing) {
  show();
  const std::filesystem::path clip = temp.path() / "note.wav";
  writeWav(clip, square(24000, 8000));

  QFileDialog* picker = openPicker();
  ASSERT_NE(picker, nullptr);
  picker->reject();
  processEvents();
  EXPECT_EQ(store->phase(), RecordingPhase::idle);
  EXPECT_TRUE(store->text().empty());

  picker = openPicker();
  ASSERT_NE(picker, nullptr);
  configureWith([](AppPreferences& p) { p.speechModel = SpeechModel::quality; });
  choose(*picker, clip);
  processEvents();
  QTest::qWait(100);
  EXPECT_EQ(store->phase(), RecordingPhase::idle);
  EXPECT_TRUE(store->text().empty());
  EXPECT_FALSE(store->error().has_value());
  EXPECT_TRUE(std::filesystem::exists(clip));
}

// A file the decoder cannot read ends in the store's message; the file stays.
TEST_F(ImportTest, UnreadableClipEndsInTheStoresMessage) {
  show();
  const std::filesystem::path clip = temp.path() / "broken.mp3";
  writeFile(clip, "not audio at all");
  QFileDialog* picker = openPicker();
  ASSERT_NE(picker, nullptr);
  choose(*picker, clip);
  ASSERT_TRUE(waitFor([&] { return store->error().has_value(); }));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(std::filesystem::exists(clip));
  processEvents();
  EXPECT_TRUE(find("messageBanner")->isVisible());
}

// A start-up notice held behind another message comes up once a run has cleared the banner
// and ended with nothing to say.
TEST_F(ImportTest, AHeldStartUpNoticeComesUpWhenTheImportLeavesTheBannerEmpty) {
  // The unreadable history's message is in front; the unreadable dictionary's waits behind.
  writeFile(data / "history-v2.json", "{\"not json");
  writeFile(data / "dictionary.json", "{}");
  // No saves into the unreadable history: the run ends with nothing to say.
  show([](AppPreferences& p) { p.keepHistory = false; });
  const QString dictionaryNotice = QString(store_texts::kDictionaryUnreadable);
  auto* banner = find("messageBanner");
  ASSERT_TRUE(banner->isVisible());
  EXPECT_EQ(textOf("bannerMessage"), QString(store_texts::kHistoryUnreadable));
  screenshot(*root, "held_notice_before_import");

  scripts.native->texts = {"imported words"};
  const std::filesystem::path clip = temp.path() / "note.wav";
  writeWav(clip, square(24000, 8000));
  QFileDialog* picker = openPicker();
  ASSERT_NE(picker, nullptr);
  choose(*picker, clip);
  ASSERT_TRUE(settle());
  EXPECT_EQ(store->text(), "imported words");
  EXPECT_TRUE(waitFor([&] {
    return banner->isVisible() && textOf("bannerMessage") == dictionaryNotice;
  })) << "the import cleared the banner and the held notice never came";
  EXPECT_EQ(textOf("bannerMessage"), dictionaryNotice);
  EXPECT_EQ(child<QLabel>(*root, "bannerSymbol")->property("symbol").toString(),
            "exclamationmark.circle");
  screenshot(*root, "held_notice_after_import");
}

}  // namespace
}  // namespace orvallo::testing

// The dictionary page in the real window on a real store: what "dictionary.json" holds
// after each add, replacement and delete, the add button's enabling and the field cut, and
// the empty state.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include "platform/json.h"
#include "ui/pages/dictionary/dictionary_view.h"
#include "ui/pages/dictionary/page_empty_state.h"
#include "ui/pages/pages.h"
#include "ui/shell/card.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/root_view.h"
#include "ui/support/shell_fixture.h"
#include "ui/support/ui_harness.h"

namespace orvallo {
namespace {

using testing::child;
using testing::click;
using testing::screenshot;

// term, replacement as stored.
using Stored = std::vector<std::pair<std::string, std::string>>;

// Fixture that opens the real RootView on a fresh store with the dictionary page selected, and
// reads back both what the page shows and what "dictionary.json" holds, so each test can check
// that the two agree.
class DictionaryPageTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    // English and an emptied missing-key list come first, so the wording checks and the later
    // missingKeys() checks only see text looked up during this test.
    InterfaceText::instance().setLanguage(InterfaceLanguage::english);
    InterfaceText::instance().forgetMissingKeys();
    // The page is installed before the store and the view are built, so the view can show the
    // dictionary page once it is selected.
    installDictionaryPage();
    store = makeStore();
    view = std::make_unique<RootView>(*store);
    view->resize(1120, 800);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    store->setPage(AppPage::dictionary);
    // The page is only reachable through the view after the store has switched to it; a null cast
    // means another page is showing, and the test stops there.
    page = qobject_cast<DictionaryView*>(view->pageView());
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override {
    // The view is built on *store, so it is destroyed before the store it was given.
    view.reset();
    store.reset();
  }

  // Goes through the form as a user would; it asserts the button is enabled so a refused entry
  // fails here, naming the term, and is not silently skipped.
  void add(const QString& term, const QString& replacement) {
    page->termField()->setText(term);
    page->replacementField()->setText(replacement);
    ASSERT_TRUE(page->addButton()->isEnabled()) << term.toStdString();
    click(*page->addButton());
  }
  // Parses the file on disk, not the store's memory, so the checks prove each change was written.
  Stored file() const {
    Stored stored;
    for (const DictionaryEntry& entry :
         DictionaryEntry::listFromJson(json::parse(testing::readFile(data / "dictionary.json")))) {
      stored.emplace_back(entry.term, entry.replacement);
    }
    return stored;
  }
  // The rows as shown: term, and the replacement when a row shows one.
  Stored rows() const {
    Stored shown;
    // Rows are taken in findChildren order, which the tests compare against the file's order.
    for (QWidget* row : page->listCard()->findChildren<QWidget*>("dictionaryRow")) {
      if (row->parent() == nullptr) continue;
      // A row without a replacement label yields an empty string, matching an entry stored with an
      // empty replacement.
      auto* replacement = row->findChild<QLabel*>("dictionaryRowReplacement");
      shown.emplace_back(row->findChild<QLabel*>("dictionaryRowTerm")->text().toStdString(),
                         replacement ? replacement->text().toStdString() : "");
    }
    return shown;
  }
  // Indexes rows in the same order as rows(), so index 0 is the first stored entry.
  QLabel* rowLabel(int index, const char* label) {
    auto rows = page->listCard()->findChildren<QWidget*>("dictionaryRow");
    return rows.at(index)->findChild<QLabel*>(label);
  }
  QToolButton* trashOf(int row) {
    auto rows = page->listCard()->findChildren<QWidget*>("dictionaryRow");
    return rows.at(row)->findChild<QToolButton*>("deleteDictionaryEntry");
  }

  std::unique_ptr<AppStore> store;
  std::unique_ptr<RootView> view;
  DictionaryView* page = nullptr;
};

TEST_F(DictionaryPageTest, EmptyDictionaryShowsTheFormAndTheEmptyState) {
  EXPECT_FALSE(page->listCard()->isVisible());
  EXPECT_TRUE(page->emptyState()->isVisible());
  EXPECT_EQ(page->emptyState()->titleLabel()->text(), "An ear for your vocabulary.");
  EXPECT_FALSE(page->addButton()->isEnabled());
  EXPECT_EQ(page->termField()->placeholderText(), "Word or phrase, e.g. Parlanto");
  EXPECT_EQ(page->replacementField()->placeholderText(), "Replace with (optional)");
  testing::processEvents();
  screenshot(*view, "dictionary_empty");

  // The empty state's button only sets a flag on the store; no page change is checked.
  click(*child<QPushButton>(*page, "openCorrectionCenter"));
  EXPECT_TRUE(store->showCorrectionCenter());
}

TEST_F(DictionaryPageTest, AddReplaceInPlaceAndDeleteWriteTheFile) {
  add("Parlanto", "");
  add("kubernetes", "Kubernetes");
  add("Cafe", "Café");
  // Entries keep the order they were added in, and an empty replacement is stored as an empty
  // string.
  EXPECT_EQ(file(), (Stored{{"Parlanto", ""}, {"kubernetes", "Kubernetes"}, {"Cafe", "Café"}}));
  EXPECT_EQ(rows(), file());
  // A successful add clears both fields.
  EXPECT_TRUE(page->termField()->text().isEmpty());
  EXPECT_TRUE(page->replacementField()->text().isEmpty());
  EXPECT_TRUE(page->listCard()->isVisible());
  EXPECT_FALSE(page->emptyState()->isVisible());
  testing::processEvents();
  screenshot(*view, "dictionary_seeded");

  // Another letter case replaces the entry in its row, with the new spelling and the new
  // (here empty) replacement.
  add("KUBERNETES", "");
  // "KUBERNETES" matches "kubernetes" regardless of letter case, so it takes over index 1 rather
  // than being appended; the list stays three long.
  EXPECT_EQ(file(), (Stored{{"Parlanto", ""}, {"KUBERNETES", ""}, {"Cafe", "Café"}}));
  // An accent makes another term.
  add("Café", "");
  // "Café" and "Cafe" differ in the accent, so this one is appended as a fourth entry.
  EXPECT_EQ(file(), (Stored{{"Parlanto", ""}, {"KUBERNETES", ""}, {"Cafe", "Café"}, {"Café", ""}}));
  EXPECT_EQ(rows(), file());

  // The trash button deletes at once, with no question; the list closes up.
  EXPECT_EQ(trashOf(1)->accessibleName(), "Delete KUBERNETES");
  click(*trashOf(1));
  EXPECT_EQ(file(), (Stored{{"Parlanto", ""}, {"Cafe", "Café"}, {"Café", ""}}));
  EXPECT_EQ(rows(), file());
  // Each delete shifts the remaining rows up, so clicking index 0 three times removes "Parlanto",
  // "Cafe" and "Café" in turn.
  for (int i = 0; i < 3; ++i) click(*trashOf(0));
  EXPECT_EQ(file(), Stored{});
  EXPECT_FALSE(page->listCard()->isVisible());
  EXPECT_TRUE(page->emptyState()->isVisible());

  // Every interface text looked up during the test must exist; each missing key is reported
  // separately.
  for (const std::string& key : InterfaceText::instance().missingKeys()) {
    ADD_FAILURE() << "no interface text for \"" << key << "\"";
  }
}

TEST_F(DictionaryPageTest, FieldsAreCutTrimmedAndBlankTermsRefused) {
  struct Case {
    const char* what;
    QString term, replacement;
    bool enabled;
    std::optional<std::pair<std::string, std::string>> stored;  // none: refused
  };
  // With a 120-character limit, these 125 spaces fill the field before "word" is reached, so the
  // field keeps only blanks.
  const QString spaces125 = QString(125, ' ');
  const Case cases[] = {
      {"blank term", " \n\t ", "something", false, std::nullopt},
      {"trimmed, blank replacement empty", "  word  ", "   ", true, {{"word", ""}}},
      {"130 characters keep 120", QString(130, 'a'), "b", true, {{std::string(120, 'a'), "b"}}},
      {"120 characters counted as seen",
       QString("é").repeated(121),
       "",
       true,
       {{QString("é").repeated(120).toStdString(), ""}}},
      // The field stops at 120 characters, all of them blank: nothing to add.
      {"blank within the first 120", spaces125 + "word", "x", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is read only when the store holds entries; before the first add, the comparison is
    // against an empty list.
    const Stored before = store->dictionary().empty() ? Stored{} : file();
    page->termField()->setText(c.term);
    page->replacementField()->setText(c.replacement);
    EXPECT_EQ(page->addButton()->isEnabled(), c.enabled);
    // A disabled button ends the case: nothing is clicked and nothing is written.
    if (!c.enabled) continue;
    click(*page->addButton());
    if (c.stored) {
      ASSERT_FALSE(store->dictionary().empty());
      // Only the last entry is checked, since the earlier cases keep adding to the same
      // dictionary.
      EXPECT_EQ(file().back(), *c.stored);
      EXPECT_TRUE(page->termField()->text().isEmpty());
    } else {
      // The store refuses an empty term: nothing is written and the fields keep their text.
      EXPECT_EQ(store->dictionary().empty() ? Stored{} : file(), before);
      EXPECT_EQ(page->termField()->text(), c.term);
      EXPECT_EQ(page->replacementField()->text(), c.replacement);
    }
  }
}

// Typing or pasting stops at 120 characters as the dictionary counts them, so what the field
// shows is what is stored.
TEST_F(DictionaryPageTest, FieldsStopAtTheLimitWhileTyping) {
  // Five code points but one character, so the limit counts it once, even though QString holds it
  // as several units.
  const QString family = QStringLiteral("👩‍👩‍👧");  // one character of five code points
  struct Case {
    const char* what;
    QLineEdit* field;
    QString before;  // in the field, the cursor at its end
    QString typed;   // empty: `pasted` instead
    QString pasted;
    QString shown;
  };
  // Exactly 120 characters: any further typing must be refused.
  const QString full = QString(119, 'a') + "b";
  const Case cases[] = {
      {"132 typed", page->termField(), {}, QString(132, 'x'), {}, QString(120, 'x')},
      {"typed past a full field", page->replacementField(), full, "cd", {}, full},
      {"a paste cut where it goes",
       page->termField(),
       QString(100, 'a'),
       {},
       QString(32, 'p'),
       QString(100, 'a') + QString(20, 'p')},
      {"characters of many code points",
       page->replacementField(),
       {},
       {},
       family.repeated(125),
       family.repeated(120)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.field->setText(c.before);
    // Focus and an uncollapsed cursor at the end make typed keys and pastes land after the
    // existing text.
    c.field->setFocus();
    c.field->end(false);
    // An empty `typed` selects the paste path, which puts the text on the clipboard and sends
    // Ctrl+V.
    if (!c.typed.isEmpty()) {
      QTest::keyClicks(c.field, c.typed);
    } else {
      QApplication::clipboard()->setText(c.pasted);
      QTest::keyClick(c.field, Qt::Key_V, Qt::ControlModifier);
    }
    EXPECT_EQ(c.field->text(), c.shown);
    // The cursor sits at the end of what was kept; this is compared in QString units, so for the
    // family case it is 120 times the emoji's length.
    EXPECT_EQ(c.field->cursorPosition(), c.shown.size());
  }
  screenshot(*view, "dictionary_field_at_limit");

  // Stored as shown.
  page->termField()->setText({});
  page->termField()->setFocus();
  // Typing 132 'w' leaves 120, and the add below must store exactly those 120.
  QTest::keyClicks(page->termField(), QString(132, 'w'));
  page->replacementField()->clear();
  click(*page->addButton());
  EXPECT_EQ(file().back(), std::make_pair(std::string(120, 'w'), std::string()));
}

// A field stops at the limit without a sound: while it is full, a note under it says why.
TEST_F(DictionaryPageTest, AFullFieldSaysItIsAtTheLimit) {
  // Both notes exist from the start and are only shown or hidden, so they are found once by object
  // name.
  auto* termNote = child<QLabel>(*page, "dictionaryTermLimit");
  auto* replacementNote = child<QLabel>(*page, "dictionaryReplacementLimit");
  ASSERT_NE(termNote, nullptr);
  ASSERT_NE(replacementNote, nullptr);
  struct Case {
    const char* what;
    QLineEdit* field;
    QLabel* note;
    QLabel* otherNote;
  };
  const Case cases[] = {
      {"term", page->termField(), termNote, replacementNote},
      {"replacement", page->replacementField(), replacementNote, termNote},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.note->isVisibleTo(page));
    c.field->setFocus();
    QTest::keyClicks(c.field, QString(119, 'x'));
    EXPECT_FALSE(c.note->isVisibleTo(page)) << "one more character fits";
    // "y" fills place 120 and "z" is dropped; only now is the field full and the note shown.
    QTest::keyClicks(c.field, "yz");
    EXPECT_EQ(c.field->text(), QString(119, 'x') + "y");
    EXPECT_TRUE(c.note->isVisibleTo(page));
    EXPECT_EQ(c.note->text(), "Limit reached: at most 120 characters.");
    EXPECT_FALSE(c.otherNote->isVisibleTo(page));
    testing::processEvents();
    // Both points are mapped into page coordinates so the field's bottom edge and the note's top
    // can be compared directly.
    const int fieldBottom = c.field->mapTo(page, QPoint(0, c.field->height())).y();
    const int noteTop = c.note->mapTo(page, QPoint(0, 0)).y();
    EXPECT_GE(noteTop, fieldBottom) << "under its field";
    // A gap under 30 pixels counts as next to the field.
    EXPECT_LT(noteTop - fieldBottom, 30) << "next to its field";
    // A note narrower than its size hint would be clipped.
    EXPECT_GE(c.note->width(), c.note->sizeHint().width()) << "shown whole";
    screenshot(*view, std::string("dictionary_limit_note_") + c.what);
    // One character below the limit hides the note again.
    QTest::keyClick(c.field, Qt::Key_Backspace);
    EXPECT_FALSE(c.note->isVisibleTo(page));
    // Emptied so the next case starts with both notes hidden.
    c.field->clear();
  }

  // Counted as the limit counts: one character of five code points is one.
  const QString family = QStringLiteral("👩‍👩‍👧");
  // setText, not typing, is used here: the note follows any change of the text. 119 family
  // characters stay under the limit.
  page->termField()->setText(family.repeated(119));
  EXPECT_FALSE(termNote->isVisibleTo(page));
  page->termField()->setText(family.repeated(120));
  EXPECT_TRUE(termNote->isVisibleTo(page));

  // In the interface language.
  InterfaceText::instance().setLanguage(InterfaceLanguage::traditionalChinese);
  // The note already shown changes its text as soon as the language changes.
  EXPECT_EQ(termNote->text(), "已達上限：最多 120 個字元。");
  InterfaceText::instance().setLanguage(InterfaceLanguage::simplifiedChinese);
  EXPECT_EQ(termNote->text(), "已达上限：最多 120 个字符。");
  // English is restored so the checks after this one read English text.
  InterfaceText::instance().setLanguage(InterfaceLanguage::english);

  // An add empties the fields, and the notes go with what filled them.
  page->replacementField()->setText(QString(120, 'r'));
  EXPECT_TRUE(replacementNote->isVisibleTo(page));
  click(*page->addButton());
  // One entry was added, and both fields were emptied with it, so neither note stays up.
  EXPECT_EQ(store->dictionary().size(), 1u);
  EXPECT_FALSE(termNote->isVisibleTo(page));
  EXPECT_FALSE(replacementNote->isVisibleTo(page));
  EXPECT_TRUE(InterfaceText::instance().missingKeys().empty());
}

// A write that fails is the store's to report (in the banner); the page lists the entry all
// the same and clears its fields, since the store took it.
TEST_F(DictionaryPageTest, AFailedWriteStillListsTheEntry) {
  // A folder at the file's path makes the write fail while the store still accepts the entry.
  std::filesystem::create_directories(data / "dictionary.json");  // a folder in the file's place
  add("Parlanto", "");
  EXPECT_EQ(rows(), (Stored{{"Parlanto", ""}}));
  EXPECT_TRUE(page->termField()->text().isEmpty());
  ASSERT_TRUE(store->error().has_value());
  // Only the start of the message is fixed; the rest carries the failure's details.
  EXPECT_TRUE(store->error()->starts_with("Could not save locally: ")) << *store->error();
  testing::processEvents();
  screenshot(*view, "dictionary_write_failed");
}

TEST_F(DictionaryPageTest, LongEntriesEndInAnEllipsisAndKeepEveryDeleteButtonInView) {
  const QString word120(120, 'W');
  QString phrase120;
  while (phrase120.size() < 120) phrase120 += "Mmmmmm wwwww ";
  phrase120 = phrase120.left(120).trimmed();
  add(word120, word120);
  add(phrase120, "");
  add("Parlanto", "");
  add("kubernetes", phrase120);
  const Stored stored = file();
  ASSERT_EQ(stored.size(), 4U);
  EXPECT_EQ(stored[0].first.size(), 120U);

  // The minimum size is the narrowest layout the rows must survive.
  for (const QSize size : {view->minimumSize(), QSize(1120, 800), QSize(1600, 900)}) {
    SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
    view->resize(size);
    testing::processEvents();
    // Cutting the text short happens only in drawing; the labels' text stays whole.
    EXPECT_EQ(rows(), stored) << "the labels keep the whole texts";
    const auto rowWidgets = page->listCard()->findChildren<QWidget*>("dictionaryRow");
    ASSERT_EQ(rowWidgets.size(), 4);
    for (int i = 0; i < rowWidgets.size(); ++i) {
      SCOPED_TRACE(i);
      QWidget* row = rowWidgets[i];
      QToolButton* trash = trashOf(i);
      // Not pushed out of the card, the window or the page's scrolled area sideways.
      const auto within = [&](QWidget* outer) {
        const QPoint left = trash->mapTo(outer, QPoint(0, 0));
        return left.x() >= 0 && left.x() + trash->width() <= outer->width();
      };
      EXPECT_TRUE(within(page->listCard()));
      EXPECT_TRUE(within(view.get()));
      // Every scroll area above the button is checked against its viewport, the part actually
      // visible.
      for (QWidget* up = trash->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
          EXPECT_TRUE(within(scroll->viewport()));
        }
      }
      EXPECT_LE(row->width(), page->listCard()->width());
      for (const char* name : {"dictionaryRowTerm", "dictionaryRowReplacement"}) {
        auto* label = row->findChild<QLabel*>(name);
        if (label == nullptr) continue;
        // Labels end before the delete button starts, so a long text never covers it.
        EXPECT_LE(label->geometry().right(), trash->geometry().left()) << name;
        // A text cut short shows itself whole as a tool tip.
        const bool fits = label->fontMetrics().horizontalAdvance(label->text()) <= label->width();
        EXPECT_EQ(label->toolTip(), fits ? QString() : label->text()) << name;
      }
    }
    EXPECT_FALSE(rowLabel(0, "dictionaryRowTerm")->toolTip().isEmpty()) << "120 W never fit";
    EXPECT_TRUE(rowLabel(2, "dictionaryRowTerm")->toolTip().isEmpty()) << "a short term fits";
    if (size == view->minimumSize()) screenshot(*view, "dictionary_long_entries_minimum_width");
  }
}

// Return in either field must not add the entry; the text stays in the field.
TEST_F(DictionaryPageTest, ReturnInAFieldDoesNotAdd) {
  page->termField()->setText("Parlanto");
  page->termField()->setFocus();
  QTest::keyClick(page->termField(), Qt::Key_Return);
  QTest::keyClick(page->replacementField(), Qt::Key_Return);
  EXPECT_TRUE(store->dictionary().empty());
  EXPECT_EQ(page->termField()->text(), "Parlanto");
}

TEST_F(DictionaryPageTest, FollowsTheInterfaceLanguage) {
  add("Parlanto", "");
  InterfaceText::instance().setLanguage(InterfaceLanguage::traditionalChinese);
  EXPECT_EQ(page->addButton()->text(), "加入字典");
  // The delete button's accessible name is translated too, with the term kept as typed.
  EXPECT_EQ(trashOf(0)->accessibleName(), "刪除 Parlanto");
  testing::processEvents();
  screenshot(*view, "dictionary_zh_hant");
  InterfaceText::instance().setLanguage(InterfaceLanguage::english);
}

}  // namespace
}  // namespace orvallo

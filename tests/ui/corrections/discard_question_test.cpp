// Closing a correction sheet never throws typing away on a single key: with unsaved text,
// Escape, the close control and the window's own close ask first; an untouched sheet closes
// at once.
#include <functional>

#include <QtTest/qtestspontaneevent.h>
#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include "corrections_fixture.h"

namespace orvallo::testing {
namespace {

enum class Way { escape, closeControl, windowClose };

const char* name(Way way) {
  switch (way) {
    case Way::escape:
      return "Escape";
    case Way::closeControl:
      return "the close control";
    case Way::windowClose:
      return "the window's close button";
  }
  return "";
}

QString textOf(QWidget& field) {
  if (auto* line = qobject_cast<QLineEdit*>(&field)) return line->text();
  if (auto* edit = qobject_cast<QPlainTextEdit*>(&field)) return edit->toPlainText();
  ADD_FAILURE() << "not a text field";
  return {};
}

class DiscardQuestionTest : public CorrectionSheetsTest {
 protected:
  struct Sheet {
    const char* name;
    // The field the user types into.
    const char* field;
    // Opens the sheet from the open correction sheet (or is that sheet).
    std::function<QDialog*(QDialog& correction)> open;
  };

  // The correction sheet, opened when it is not open.
  QDialog* correctionSheet() {
    if (QDialog* open = view->sheetDialog(); open != nullptr && open->isVisible()) return open;
    return correct(launch);
  }

  static void dismiss(QDialog& sheet, QWidget& field, Way way) {
    switch (way) {
      case Way::escape:
        QTest::keyClick(&field, Qt::Key_Escape);
        break;
      case Way::closeControl:
        click(*child<QPushButton>(sheet, "closeSheet"));
        break;
      case Way::windowClose: {
        // What the window system sends for its close button (sendEvent would make it a close
        // from code).
        QCloseEvent close;
        QSpontaneKeyEvent::setSpontaneous(&close);
        QApplication::instance()->notify(&sheet, &close);
        break;
      }
    }
    processEvents();
  }

  // Whether the sheet is still there and on screen.
  static bool shown(const QPointer<QDialog>& sheet) {
    const QDialog* dialog = sheet.data();
    return dialog != nullptr && dialog->isVisible();
  }

  static QMessageBox* question(QDialog& sheet) {
    auto* box = sheet.findChild<QMessageBox*>("discardChangesQuestion");
    return box != nullptr && box->isVisible() ? box : nullptr;
  }

  // Runs `check` on every sheet, freshly opened, for every way of closing it.
  void forEveryCase(const std::function<void(QPointer<QDialog>&, QWidget& field, Way)>& check) {
    for (const Sheet& kind : sheets) {
      for (Way way : {Way::escape, Way::closeControl, Way::windowClose}) {
        SCOPED_TRACE(std::string(kind.name) + ", " + name(way));
        QPointer<QDialog> sheet = kind.open(*correctionSheet());
        ASSERT_FALSE(sheet.isNull());
        QWidget* field = child<QWidget>(*sheet, kind.field);
        ASSERT_NE(field, nullptr);
        check(sheet, *field, way);
      }
    }
  }

  const std::vector<Sheet> sheets = {
      {"sentence correction", "sentenceCorrectionEditor",
       [](QDialog& correction) { return &correction; }},
      {"remember wording", "rememberedHeard",
       [](QDialog& correction) {
         click(*child<QPushButton>(correction, "rememberCorrection"));
         return sheetOver(&correction, "rememberWordingSheet");
       }},
      {"problem report", "reportNote",
       [](QDialog& correction) {
         click(*child<QPushButton>(correction, "reportCorrectionProblem"));
         return sheetOver(&correction, "correctionReportSheet");
       }},
  };
};

TEST_F(DiscardQuestionTest, TypedTextIsKeptUntilTheUserChoosesToDiscardIt) {
  start({launch});
  forEveryCase([this](QPointer<QDialog>& sheet, QWidget& field, Way way) {
    const bool correction = field.objectName() == "sentenceCorrectionEditor";
    QTest::keyClicks(&field, "Brand");
    const QString typed = textOf(field);

    dismiss(*sheet, field, way);
    ASSERT_FALSE(sheet.isNull()) << "closed without asking";
    QMessageBox* box = question(*sheet);
    ASSERT_NE(box, nullptr) << "closed without asking";
    EXPECT_TRUE(shown(sheet));
    EXPECT_EQ(box->text(), "Discard your changes?");
    if (way == Way::escape) {
      screenshot(*box, "discard_question_" + field.objectName().toStdString());
    }
    click(*child<QPushButton>(*box, "keepEditing"));
    processEvents();
    EXPECT_EQ(question(*sheet), nullptr);
    ASSERT_TRUE(shown(sheet)) << "Keep editing closed the sheet";
    EXPECT_EQ(textOf(field), typed) << "Keep editing changed the text";

    // Asked again, the user throws the text away.
    dismiss(*sheet, field, way);
    ASSERT_FALSE(sheet.isNull());
    box = question(*sheet);
    ASSERT_NE(box, nullptr);
    click(*child<QPushButton>(*box, "discardChanges"));
    processEvents();
    EXPECT_FALSE(shown(sheet)) << "Discard kept the sheet";
    if (correction) {
      // The draft went with it: a new correction starts from the stored text.
      EXPECT_FALSE(store->correctionDraft());
      QDialog* again = correct(launch);
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(textOf(*child<QWidget>(*again, "sentenceCorrectionEditor")),
                QString::fromStdString(launch.text));
    }
  });
}

// The question's title shows whole in the window manager's title bar, which puts it in bold
// beside the window's icon and three buttons and cuts what does not fit in the middle
// ("Discard… anges?").
TEST_F(DiscardQuestionTest, TheQuestionsTitleFitsItsTitleBar) {
  constexpr int kTitleBarControls = 4 * 24 + 16;  // the icon, three buttons and the padding
  start({launch});
  const std::pair<InterfaceLanguage, QString> cases[] = {
      {InterfaceLanguage::english, "Discard your changes?"},
      {InterfaceLanguage::traditionalChinese, "要捨棄你的變更嗎？"},
      {InterfaceLanguage::simplifiedChinese, "要放弃你的更改吗？"},
  };
  for (const auto& [language, title] : cases) {
    SCOPED_TRACE(title.toStdString());
    InterfaceText::instance().setLanguage(language);
    QPointer<QDialog> sheet = correctionSheet();
    ASSERT_FALSE(sheet.isNull());
    QWidget* field = child<QWidget>(*sheet, "sentenceCorrectionEditor");
    QTest::keyClicks(field, "Brand");
    dismiss(*sheet, *field, Way::closeControl);
    QMessageBox* box = question(*sheet);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), title);
    QFont bold = box->font();
    bold.setBold(true);
    const QString titleBar = QFontMetrics(bold).elidedText(box->windowTitle(), Qt::ElideMiddle,
                                                           box->width() - kTitleBarControls);
    EXPECT_EQ(titleBar, title) << box->width() << " wide";
    screenshot(*box, "discard_question_title_" + std::string(storedText(language)));
    click(*child<QPushButton>(*box, "discardChanges"));
    processEvents();
    EXPECT_FALSE(shown(sheet));
  }
  InterfaceText::instance().setLanguage(InterfaceLanguage::english);
}

TEST_F(DiscardQuestionTest, AnUntouchedSheetClosesAtOnce) {
  start({launch});
  forEveryCase([this](QPointer<QDialog>& sheet, QWidget& field, Way way) {
    const bool correction = field.objectName() == "sentenceCorrectionEditor";
    // Typing that is taken back leaves nothing to lose.
    QTest::keyClicks(&field, "x");
    QTest::keyClick(&field, Qt::Key_Backspace);
    dismiss(*sheet, field, way);
    EXPECT_FALSE(shown(sheet)) << "the sheet stayed open";
    EXPECT_TRUE(sheet.isNull() || question(*sheet.data()) == nullptr) << "it asked";
    if (correction) {
      EXPECT_FALSE(store->correctionDraft());
    }
  });
}

}  // namespace
}  // namespace orvallo::testing

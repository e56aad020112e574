// The root view on a real store: sidebar, header, banner, the content column and the three
// application-wide sheets.
#include <optional>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QToolButton>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/desktop_integration.h"
#include "ui/pages/pages.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/page_heading.h"
#include "ui/shell/palette.h"
#include "ui/shell/root_view.h"
#include "ui/shell/sidebar_row.h"
#include "ui/support/shell_fixture.h"
#include "ui/support/ui_harness.h"

namespace orvallo {
namespace {

using testing::child;
using testing::click;
using testing::screenshot;

// Pages that show their title only and sheets that hold only a close control: the root view's
// own work (which page, which sheet, when) apart from what the real ones show.
void installPlainBuilders() {
  for (AppPage page : allAppPages()) {
    RootView::setPageBuilder(page, [](AppPage shown, AppStore&) -> QWidget* {
      return new PageHeading("Workspace", std::string(storedText(shown)), "");
    });
  }
  for (SheetKind kind : kAllSheetKinds) {
    RootView::setSheetBuilder(kind, [](AppStore&, QDialog& dialog) -> QWidget* {
      auto* close = new QPushButton(uiText("Close"));
      close->setObjectName("closeSheet");
      QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
      return close;
    });
  }
}

class RootViewTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    InterfaceText::instance().setLanguage(InterfaceLanguage::english);
    InterfaceText::instance().forgetMissingKeys();
    installPlainBuilders();
    store = makeStore();
    view = std::make_unique<RootView>(*store);
    view->resize(1120, 800);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }
  void TearDown() override {
    view.reset();
    store.reset();
    installPages();
  }
  SidebarRow* row(const char* name) { return child<SidebarRow>(*view, name); }
  QString labelText(const char* name) {
    auto* label = child<QLabel>(*view, name);
    return label != nullptr ? label->text() : QString("<missing %1>").arg(name);
  }

  std::unique_ptr<AppStore> store;
  std::unique_ptr<RootView> view;
};

TEST_F(RootViewTest, SidebarSelectsThePageAndTheHeaderFollows) {
  const char* rows[] = {"sidebar-dictate", "sidebar-history", "sidebar-dictionary",
                        "sidebar-models", "sidebar-settings"};
  const char* titles[] = {"Dictation", "History", "Dictionary", "Offline packages", "Settings"};
  for (const char* name : rows) ASSERT_NE(row(name), nullptr) << name;
  EXPECT_EQ(store->page(), AppPage::dictate);
  EXPECT_TRUE(row("sidebar-dictate")->isSelected());
  screenshot(*view, "root_view_dictation");

  for (std::size_t i = 0; i < std::size(rows); ++i) {
    click(*row(rows[i]));
    EXPECT_EQ(store->page(), allAppPages()[i]);
    EXPECT_EQ(row(rows[i])->text(), titles[i]);
    for (const char* other : rows) {
      EXPECT_EQ(row(other)->isSelected(), other == rows[i]) << other;
    }
    EXPECT_EQ(labelText("headerWorkspace"), "Workspace");
    EXPECT_EQ(labelText("headerSlash"), "/");
    EXPECT_EQ(labelText("headerTitle"), titles[i]);
    // The view the page's builder made for it.
    ASSERT_NE(view->pageView(), nullptr);
    auto* title = view->pageView()->findChild<QLabel*>("pageHeadingTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), titles[i]);
  }
  screenshot(*view, "root_view_settings");

  // Clicking the selected row again changes nothing: the page view stays the same widget.
  QWidget* page = view->pageView();
  QSignalSpy changes(store.get(), &AppStore::pageChanged);
  click(*row("sidebar-settings"));
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(view->pageView(), page);

  // A page set by anyone else (the URL handler, the store) switches at once.
  store->setPage(AppPage::models);
  EXPECT_EQ(labelText("headerTitle"), "Offline packages");
  EXPECT_TRUE(row("sidebar-models")->isSelected());
}

// A page left from inside a signal of one of its own controls (a button that shows another
// page) lives until that signal has been delivered: it goes on a later turn of the event loop,
// out of the window, its layout and its look-ups meanwhile. A page left from outside any signal
// (the store, a URL) goes the same way.
TEST_F(RootViewTest, APageLeftFromItsOwnButtonOutlivesTheClickOutsideTheWindow) {
  RootView::setPageBuilder(AppPage::history, [](AppPage, AppStore& s) -> QWidget* {
    auto* page = new QWidget;
    page->setObjectName("leavingPage");
    auto* leave = new QPushButton("Leave", page);
    leave->setObjectName("leavePage");
    QObject::connect(leave, &QPushButton::clicked, page, [page, &s] {
      s.setPage(AppPage::settings);
      // The click is still being delivered: the page is still there.
      page->setProperty("leftFromItsButton", true);
    });
    return page;
  });
  store->setPage(AppPage::history);
  QPointer<QWidget> left = view->pageView();
  ASSERT_EQ(left->objectName(), "leavingPage");
  auto* leave = child<QPushButton>(*view, "leavePage");
  ASSERT_NE(leave, nullptr);
  leave->setFocus();

  click(*leave);
  EXPECT_EQ(store->page(), AppPage::settings);
  ASSERT_FALSE(left.isNull()) << "deleted while its own click was delivered";
  EXPECT_TRUE(left->property("leftFromItsButton").toBool());
  EXPECT_FALSE(left->isVisible());
  EXPECT_FALSE(view->isAncestorOf(left));
  EXPECT_EQ(child<QPushButton>(*view, "leavePage"), nullptr);
  QWidget* focus = view->focusWidget();
  EXPECT_TRUE(focus == nullptr || !left->isAncestorOf(focus));
  EXPECT_EQ(labelText("headerTitle"), "Settings");
  ASSERT_NE(view->pageView(), nullptr);
  EXPECT_EQ(view->pageView()->findChild<QLabel*>("pageHeadingTitle")->text(), "Settings");
  EXPECT_TRUE(view->pageView()->isVisible());
  EXPECT_TRUE(waitFor([&] { return left.isNull(); }));

  store->setPage(AppPage::history);
  left = view->pageView();
  store->setPage(AppPage::dictionary);
  ASSERT_FALSE(left.isNull());
  EXPECT_FALSE(view->isAncestorOf(left));
  EXPECT_EQ(child<QWidget>(*view, "leavingPage"), nullptr);
  EXPECT_TRUE(waitFor([&] { return left.isNull(); }));
  EXPECT_EQ(labelText("headerTitle"), "Dictionary");
  screenshot(*view, "root_view_after_leaving_page");
}

TEST_F(RootViewTest, AHeldNoticeWaitsBehindTheMessageInFrontAndComesUpWhenTheBannerEmpties) {
  auto* banner = child<QWidget>(*view, "messageBanner");
  ASSERT_NE(banner, nullptr);
  store->notice("Could not read your dictionary. The saved file has been kept.");
  store->notice("Another program uses the shortcut.");
  store->notice("Could not read your settings. The saved file has been kept.");
  ASSERT_EQ(labelText("bannerMessage"),
            "Could not read your dictionary. The saved file has been kept.");

  // One step clears the error and shows its own status: the status stays in front.
  store->setError(std::nullopt);
  store->setStatus("Copied. Ready to paste.");
  testing::processEvents();
  EXPECT_EQ(labelText("bannerMessage"), "Copied. Ready to paste.");

  // Dismissed: the next notice at once.
  click(*child<QToolButton>(*view, "dismissMessage"));
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(labelText("bannerMessage"), "Another program uses the shortcut.");
  EXPECT_EQ(store->status(), std::nullopt);
  screenshot(*view, "root_view_banner_held_notice");

  // Cleared by anything else: the next one comes up too.
  store->setError(std::nullopt);
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return banner->isVisible() && labelText("bannerMessage") ==
                                      "Could not read your settings. The saved file has been kept.";
  }));
  click(*child<QToolButton>(*view, "dismissMessage"));
  testing::processEvents();
  EXPECT_FALSE(banner->isVisible());
}

TEST_F(RootViewTest, BannerShowsTheErrorElseTheStatusAndCloseClearsBoth) {
  auto* banner = child<QWidget>(*view, "messageBanner");
  ASSERT_NE(banner, nullptr);
  EXPECT_FALSE(banner->isVisible());

  store->setStatus("Copied. Ready to paste.");
  store->setError("Please choose a clip up to 2 minutes long.");
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(labelText("bannerMessage"), "Please choose a clip up to 2 minutes long.");
  EXPECT_EQ(child<QLabel>(*view, "bannerSymbol")->property("symbol").toString(),
            "exclamationmark.circle");
  screenshot(*view, "root_view_banner_error");

  click(*child<QToolButton>(*view, "dismissMessage"));
  EXPECT_EQ(store->error(), std::nullopt);
  EXPECT_EQ(store->status(), std::nullopt);
  EXPECT_FALSE(banner->isVisible());

  store->setStatus("Cancelled.");
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(labelText("bannerMessage"), "Cancelled.");
  EXPECT_EQ(child<QLabel>(*view, "bannerSymbol")->property("symbol").toString(), "info.circle");
  // The layout settles through posted events, which a loaded machine can take a while to run:
  // wait for the state looked for.
  auto* message = child<QLabel>(*view, "bannerMessage");
  const int lineSpacing = message->fontMetrics().lineSpacing();
  const auto settled = [&] {
    return message->height() >= message->heightForWidth(message->width());
  };
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return settled() && message->height() < 2 * lineSpacing; }, 5000))
      << "a short message takes one line";
  const int oneLine = banner->height();

  // A long message makes the banner taller; it is never cut.
  std::string longMessage;
  while (longMessage.size() < 600) longMessage += "A failure sentence that goes on and on. ";
  store->setError(longMessage);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return settled() && banner->height() > oneLine + 3 * lineSpacing; }, 5000));
  EXPECT_GE(message->height(), 4 * lineSpacing);
  EXPECT_GT(banner->height(), oneLine + 3 * lineSpacing);
  EXPECT_TRUE(message->wordWrap());
  EXPECT_GE(message->height(), message->heightForWidth(message->width()));
  screenshot(*view, "root_view_banner_long");
}

// The lines a word-wrapped text falls into at this width.
QStringList linesAt(const QString& text, const QFont& font, int width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    lines << text.mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  return lines;
}

TEST_F(RootViewTest, BannerKeepsTheToggleCommandOnOneLine) {
  const QString command = QStringLiteral("orvallo-desktop --toggle");
  const QString english = QString::fromUtf8(desktop::texts::kPortalRefused.data(),
                                            qsizetype(desktop::texts::kPortalRefused.size()));
  auto* message = child<QLabel>(*view, "bannerMessage");
  // A width at which the plain message ends its first line with "orvallo-desktop --".
  const int breaking =
      QFontMetrics(message->font())
          .horizontalAdvance(english.left(english.indexOf(QLatin1String("--t")) + 2)) +
      4;
  bool brokenInside = false;
  for (const QString& line : linesAt(english, message->font(), breaking))
    brokenInside =
        brokenInside || (line.contains(QLatin1String("orvallo")) && !line.contains(command));
  ASSERT_TRUE(brokenInside);
  store->setError(english.toStdString());
  EXPECT_TRUE(QTest::qWaitFor([&] { return message->width() > breaking; }, 5000));
  // The banner at exactly that width, whatever the window's own minimum.
  view->setMinimumSize(0, 0);
  view->resize(view->width() - message->width() + breaking, 800);
  EXPECT_TRUE(QTest::qWaitFor([&] { return message->width() == breaking; }, 5000));
  ASSERT_EQ(message->width(), breaking);
  screenshot(*view, "root_view_banner_command");

  const QString shown = message->text();
  // The command reads as itself...
  EXPECT_EQ(QString(shown).remove(QChar(0x2060)).replace(QChar::Nbsp, QLatin1Char(' ')), english);
  // ...and offers no place to break a line inside it, at any width.
  const qsizetype start = shown.indexOf(QLatin1String("orvallo"));
  const qsizetype end = shown.indexOf(QLatin1String("toggle"), start) + 6;
  ASSERT_GT(start, 0);
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, shown);
  for (qsizetype at = breaks.toNextBoundary(); at != -1; at = breaks.toNextBoundary())
    EXPECT_FALSE(at > start && at < end) << "a line may break at " << at;
  for (const QString& line : linesAt(shown, message->font(), message->contentsRect().width())) {
    if (line.contains(QLatin1String("orvallo"))) {
      EXPECT_TRUE(line.contains(QLatin1String("toggle"))) << line.toStdString();
    }
  }

  // Copied from the banner, the command is one that runs.
  message->setSelection(0, int(shown.size()));
  QTest::keyClick(message, Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return !QApplication::clipboard()->text().contains(QChar(0x2060)); }, 2000));
  EXPECT_EQ(QApplication::clipboard()->text(), english);
}

TEST_F(RootViewTest, ContentColumnIsAtMost1060WideAndCentred) {
  auto* column = child<QWidget>(*view, "pageColumn");
  auto* scroll = child<QScrollArea>(*view, "pageScroll");
  ASSERT_NE(column, nullptr);
  view->resize(950, 700);
  QTest::qWait(20);
  EXPECT_LT(column->width(), 1060);
  EXPECT_EQ(child<QWidget>(*view, "sidebar")->width(), 220);
  view->resize(1400, 800);
  QTest::qWait(20);
  EXPECT_EQ(column->width(), 1060);
  const int left = column->geometry().left();
  const int right = scroll->viewport()->width() - column->geometry().right() - 1;
  EXPECT_LE(std::abs(left - right), 1);
  screenshot(*view, "root_view_wide");
}

TEST_F(RootViewTest, StatusLineShowsTheVersion) {
  const QString saved = QApplication::applicationVersion();
  QApplication::setApplicationVersion("0.1.0");
  InterfaceText::instance().setLanguage(InterfaceLanguage::simplifiedChinese);
  EXPECT_EQ(labelText("versionText"), "v0.1.0");
  QApplication::setApplicationVersion("");
  InterfaceText::instance().setLanguage(InterfaceLanguage::english);
  EXPECT_EQ(labelText("versionText"), "v");
  QApplication::setApplicationVersion(saved);
}

TEST_F(RootViewTest, FollowsTheInterfaceLanguage) {
  InterfaceText::instance().setLanguage(InterfaceLanguage::traditionalChinese);
  EXPECT_EQ(row("sidebar-history")->text(), "歷史記錄");
  EXPECT_EQ(labelText("headerWorkspace"), "工作區");
  EXPECT_EQ(labelText("sectionLabel"), "你的工作區");
  screenshot(*view, "root_view_zh_hant");
  InterfaceText::instance().setLanguage(InterfaceLanguage::english);
  EXPECT_EQ(labelText("privacyText"), "AI runs on this device.\nOptional folder text sync.");
  // Every text the window wrote into itself is in the tables.
  for (const std::string& key : InterfaceText::instance().missingKeys()) {
    ADD_FAILURE() << "no interface text for \"" << key << "\"";
  }
}

// installPages() gives every page and sheet its builder; a kind left without one (or with an
// empty one) stops a root view from being made, naming the kind, rather than showing a blank.
class RootViewBuildersTest : public testing::ShellTest {
 protected:
  void TearDown() override { installPages(); }
};

TEST_F(RootViewBuildersTest, EveryKindHasABuilderAndAMissingOneStopsTheStart) {
  std::unique_ptr<AppStore> store = makeStore();
  installPages();
  EXPECT_NO_THROW(RootView{*store});

  struct Case {
    std::string missing;
    std::function<void()> remove;
  };
  std::vector<Case> cases;
  for (AppPage page : allAppPages()) {
    cases.push_back({"the page \"" + std::string(storedText(page)) + "\"",
                     [page] { RootView::setPageBuilder(page, {}); }});
  }
  const std::pair<SheetKind, const char*> sheets[] = {
      {SheetKind::quickSetup, "quickSetupSheet"},
      {SheetKind::sentenceCorrection, "sentenceCorrectionSheet"},
      {SheetKind::correctionCenter, "correctionCenterSheet"}};
  for (const auto& sheet : sheets) {
    const SheetKind kind = sheet.first;
    cases.push_back({"the sheet \"" + std::string(sheet.second) + "\"",
                     [kind] { RootView::setSheetBuilder(kind, {}); }});
  }
  ASSERT_EQ(std::size(sheets), std::size(kAllSheetKinds));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    installPages();
    c.remove();
    try {
      RootView view(*store);
      ADD_FAILURE() << "a root view was made without a builder";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), "no builder for " + c.missing);
    }
  }
}

TEST(SidebarRow, RecordingDotAndSelection) {
  QWidget frame;
  frame.resize(220, 60);
  auto* row = new SidebarRow("waveform", &frame);
  row->setText("Dictation");
  row->setGeometry(13, 5, 194, row->sizeHint().height());
  frame.show();
  EXPECT_FALSE(row->showsRecordingDot());
  row->setShowsRecordingDot(true);
  row->setSelected(true);
  const QImage image = screenshot(frame, "sidebar_row_recording");
  // The dot sits at the trailing end of the row, in red.
  const QPoint dot = row->mapTo(&frame, QPoint(row->width() - 14 - 3, row->height() / 2));
  EXPECT_LE(testing::colourDistance(image.pixelColor(dot), systemRed()), 40);
}

// The sheets come one at a time: quick setup, then the sentence correction, then the
// corrections centre; dismissing one writes its store field and shows the next.
TEST_F(RootViewTest, SheetsOneAtATimeInOrder) {
  EXPECT_EQ(view->openSheet(), std::nullopt);
  Transcript source;
  source.text = "hello world";
  store->setShowCorrectionCenter(true);
  store->setCorrectionDraft(SentenceCorrectionDraft(source, false));
  store->setShowSetup(true);
  ASSERT_TRUE(waitFor([&] { return view->openSheet().has_value(); }));
  EXPECT_EQ(view->openSheet(), SheetKind::quickSetup);
  QDialog* sheet = view->sheetDialog();
  EXPECT_EQ(sheet->objectName(), "quickSetupSheet");
  EXPECT_EQ(sheet->windowTitle(), "Quick setup");
  EXPECT_TRUE(sheet->isVisible());
  screenshot(*sheet, "sheet_quick_setup");

  // Another sheet asked for meanwhile waits.
  store->setShowCorrectionCenter(true);
  QTest::qWait(5);
  EXPECT_EQ(view->sheetDialog(), sheet);

  click(*child<QPushButton>(*sheet, "closeSheet"));
  EXPECT_FALSE(store->showSetup());
  ASSERT_TRUE(waitFor([&] { return view->openSheet() == SheetKind::sentenceCorrection; }));
  QDialog* draftSheet = view->sheetDialog();
  EXPECT_EQ(draftSheet->windowTitle(), "Correct transcript");

  // Another draft replaces the sheet's content.
  store->setCorrectionDraft(SentenceCorrectionDraft(source, false));
  ASSERT_TRUE(waitFor([&] { return view->sheetDialog() && view->sheetDialog() != draftSheet; }));
  EXPECT_EQ(view->openSheet(), SheetKind::sentenceCorrection);
  EXPECT_TRUE(store->correctionDraft().has_value());

  // Closing it clears the draft, and the centre follows.
  click(*child<QPushButton>(*view->sheetDialog(), "closeSheet"));
  EXPECT_FALSE(store->correctionDraft().has_value());
  ASSERT_TRUE(waitFor([&] { return view->openSheet() == SheetKind::correctionCenter; }));
  EXPECT_EQ(view->sheetDialog()->objectName(), "correctionCenterSheet");
  screenshot(*view->sheetDialog(), "sheet_corrections_centre");

  // The store clearing its field closes the sheet without any further write.
  store->setShowCorrectionCenter(false);
  ASSERT_TRUE(waitFor([&] { return !view->openSheet().has_value(); }));
  EXPECT_FALSE(store->showSetup());
  EXPECT_FALSE(store->correctionDraft().has_value());
}

}  // namespace
}  // namespace orvallo

// The problem-report sheet and the review sheet: what a saved report holds in the notebook
// file, the frozen form after saving, its failures, and the three ways to hand a report on.
#include <cstdlib>
#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QUrlQuery>

#include "corrections_fixture.h"
#include "ui/pages/corrections/report_contents.h"
#include "ui/pages/corrections/report_preview.h"
#include "ui/pages/corrections/report_sheet.h"

namespace orvallo::testing {
namespace {

// Replaces the report-sharing hooks with recorders, so no file dialog or mail program opens and
// each test can steer their answers.
class ProblemReportSheetTest : public CorrectionSheetsTest {
 protected:
  void SetUp() override {
    CorrectionSheetsTest::SetUp();
    savedVersion = QApplication::applicationVersion();
    // A fixed version so a saved report's version field is predictable; TearDown restores the real
    // one.
    QApplication::setApplicationVersion("0.1.0");
    // The real hooks are copied here so TearDown can put them back after each test.
    savedSharing = reportSharing();
    // Records the suggested path and answers at once with chosenPath; an empty answer acts as a
    // cancel, and the tests expect no file to be written then.
    reportSharing().chooseSavePath = [this](QWidget*, const QString& suggested,
                                            std::function<void(const QString&)> chosen) {
      suggestedPath = suggested;
      chosen(chosenPath);
    };
    // Records every URL, and answers with urlOpens so the test can make opening fail.
    reportSharing().openUrl = [this](const QUrl& url) {
      openedUrls.push_back(url);
      return urlOpens;
    };
  }
  void TearDown() override {
    // Restored in the reverse order of SetUp, before the base fixture tears down.
    reportSharing() = savedSharing;
    QApplication::setApplicationVersion(savedVersion);
    CorrectionSheetsTest::TearDown();
  }

  // The report sheet opened from the sentence-correction sheet with `sentence` typed.
  QDialog* openReport(const Transcript& source, const std::string& sentence) {
    correctionSheet = correct(source);
    if (correctionSheet == nullptr) return nullptr;
    child<QPlainTextEdit>(*correctionSheet, "sentenceCorrectionEditor")
        ->setPlainText(QString::fromStdString(sentence));
    click(*child<QPushButton>(*correctionSheet, "reportCorrectionProblem"));
    // Null when the report sheet did not open over the correction sheet.
    return sheetOver(correctionSheet, "correctionReportSheet");
  }
  static void saveReport(QDialog& sheet) {
    click(*child<QPushButton>(sheet, "saveLocalCorrectionReport"));
    // Lets the save's outcome reach the sheet's labels before the caller reads them.
    processEvents();
  }

  QString savedVersion;
  ReportSharing savedSharing;
  QString suggestedPath;
  // Empty by default, which the save hook passes on as a cancel.
  QString chosenPath;
  std::vector<QUrl> openedUrls;
  // The value the stubbed openUrl returns; set false to exercise the failure message.
  bool urlOpens = true;
  QDialog* correctionSheet = nullptr;
};

TEST_F(ProblemReportSheetTest, ASavedReportIsInTheNotebookFileAndTheFormIsFrozen) {
  Transcript source = launch;
  // A first output that differs from the raw text, so the report has an actual output to record.
  source.firstOutput = "The I phone launch is on Friday.";
  start({source});
  QDialog* sheet = openReport(source, "The iPhone launch is on Friday.");
  ASSERT_NE(sheet, nullptr);
  auto* issue = child<QComboBox>(*sheet, "reportIssue");
  // Five issue kinds are offered, and the first one shown is the brand-name issue.
  ASSERT_EQ(issue->count(), 5);
  EXPECT_EQ(issue->currentText(), "Brand or company name");
  EXPECT_FALSE(labelText(*sheet, "includedText").size()) << "texts are left out at first";
  screenshot(*sheet, "report_sheet");

  issue->setCurrentIndex(2);  // "Wrong language"
  // 2500 characters, more than a report keeps: the saved note is cut to its first 2000.
  const std::string longNote(2500, 'n');
  child<QPlainTextEdit>(*sheet, "reportNote")->setPlainText(QString::fromStdString(longNote));
  child<QCheckBox>(*sheet, "includeText")->setChecked(true);
  // When included, the text shows the raw transcript, an arrow line, then the corrected sentence.
  EXPECT_EQ(labelText(*sheet, "includedText"),
            QString::fromStdString(source.raw + "\n→\nThe iPhone launch is on Friday."));
  screenshot(*sheet, "report_sheet_filled");
  saveReport(*sheet);

  const CorrectionNotebook notebook = notebookOnDisk();
  ASSERT_EQ(notebook.reports.size(), 1u);
  const CorrectionReport& report = notebook.reports[0];
  EXPECT_EQ(report.sourceID, source.id);
  EXPECT_EQ(report.issue, CorrectionIssue::language);
  EXPECT_EQ(report.note, std::string(2000, 'n'));
  EXPECT_EQ(report.original, source.raw);
  EXPECT_EQ(report.actualOutput, source.firstOutput);
  EXPECT_EQ(report.corrected, "The iPhone launch is on Friday.");
  EXPECT_EQ(report.version, "0.1.0");
  // The mode comes from the transcript, not from the current preference.
  EXPECT_EQ(report.mode, "Clean") << "the transcript's mode, not the preference";
  EXPECT_EQ(report.languages, store->spokenLanguagesSummary());
  EXPECT_FALSE(report.resolved);

  // The form gives way to the saved report.
  EXPECT_FALSE(child<QPushButton>(*sheet, "saveLocalCorrectionReport")->isVisible());
  // After saving, the inputs are disabled so the shown report cannot drift from the saved one.
  EXPECT_FALSE(issue->isEnabled());
  EXPECT_FALSE(child<QPlainTextEdit>(*sheet, "reportNote")->isEnabled());
  EXPECT_FALSE(child<QCheckBox>(*sheet, "includeText")->isEnabled());
  EXPECT_EQ(labelText(*sheet, "reportSaved"), "Report saved on this device. Not sent.");
  EXPECT_EQ(labelText(*sheet, "reportText"), QString::fromStdString(report.reportText()));
  EXPECT_NE(child<QPushButton>(*sheet, "shareReport"), nullptr);
  // Every interface string shown so far had a translation entry.
  EXPECT_TRUE(InterfaceText::instance().missingKeys().empty())
      << *InterfaceText::instance().missingKeys().begin();
  screenshotOfEnd(*sheet, "report_sheet_saved");
}

TEST_F(ProblemReportSheetTest, WithoutTextsOrVersionTheReportSaysSo) {
  // An empty application version is saved as "unknown".
  QApplication::setApplicationVersion("");
  start({launch});
  QDialog* sheet = openReport(launch, "The iPhone launch is on Friday.");
  ASSERT_NE(sheet, nullptr);
  saveReport(*sheet);
  const CorrectionNotebook notebook = notebookOnDisk();
  ASSERT_EQ(notebook.reports.size(), 1u);
  const CorrectionReport& report = notebook.reports[0];
  EXPECT_EQ(report.version, "unknown");
  EXPECT_EQ(report.note, "");
  // With the include box left unchecked, none of the three texts is stored.
  EXPECT_EQ(report.original, std::nullopt);
  EXPECT_EQ(report.actualOutput, std::nullopt);
  EXPECT_EQ(report.corrected, std::nullopt);
  EXPECT_NE(labelText(*sheet, "reportText").indexOf("Transcript text not included."), -1);
}

TEST_F(ProblemReportSheetTest, AFailedSaveShowsTheNotebooksReasonAndKeepsTheFormOpen) {
  struct Case {
    const char* name;
    // Runs before the store starts, so it can plant a file for the store to load.
    std::function<void(const std::filesystem::path& notebookFile)> before;  // before the store
    // Runs after the store has loaded and before the report is saved.
    std::function<void(const std::filesystem::path& notebookFile)> after;   // before saving
    const char* feedback;
  };
  const Case cases[] = {
      {"unreadable notebook",
       [](const auto& file) { writeFile(file, "{ not json"); },
       {},
       "Corrections could not be loaded. The saved file has been preserved."},
      // The notebook loaded (no file yet); then a folder stands where the file would go.
      {"failed write",
       {},
       [](const auto& file) { std::filesystem::create_directory(file); },
       "Could not save corrections locally. Try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds the fixture from an emptied data folder, so one case's file or folder
    // cannot leak into the next.
    TearDown();
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    // Derived locally so both hooks and the preservation check use the same path.
    const std::filesystem::path file = data / "correction-notebook-v1.json";
    if (c.before) c.before(file);
    start({launch});
    if (c.after) c.after(file);
    QDialog* sheet = openReport(launch, "The iPhone launch is on Friday.");
    ASSERT_NE(sheet, nullptr);
    // Twice: the reason is the call's own each time, also when it repeats the last one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      saveReport(*sheet);
      EXPECT_EQ(labelText(*sheet, "reportFeedback"), c.feedback) << "attempt " << attempt;
    }
    // A failed save leaves the form editable and keeps no report in memory.
    EXPECT_TRUE(child<QPushButton>(*sheet, "saveLocalCorrectionReport")->isVisible());
    EXPECT_TRUE(child<QComboBox>(*sheet, "reportIssue")->isEnabled());
    EXPECT_TRUE(store->corrections().notebook().reports.empty());
    if (c.before) {
      // Loading a file it could not parse must not overwrite that file.
      EXPECT_EQ(readFile(file), "{ not json") << "the file is preserved";
    }
    screenshotOfEnd(*sheet,
                    std::string("report_sheet_") + (c.before ? "unreadable" : "write_failed"));
  }
}

TEST_F(ProblemReportSheetTest, TheReportIsCopiedSavedOrPutInAnEmailDraftOnlyWhenChosen) {
  start({launch});
  // A note with characters that carry meaning in URLs, and a languages summary with non-ASCII
  // text, to test encoding.
  CorrectionReport report = CorrectionReport::create(
      launch, CorrectionIssue::name, "Tom & Jerry = 100% sure? #1 + more", true,
      "The iPhone launch is on Friday.", "0.1.0", "English + 中文", Date{1234});
  openReportPreview(*store, view.get(), report);
  QDialog* preview = sheetOver(view.get(), "reportPreviewSheet");
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(labelText(*preview, "reportText"), QString::fromStdString(report.reportText()));
  screenshot(*preview, "report_preview_sheet");
  auto* contents = preview->findChild<ReportContents*>();
  ASSERT_NE(contents, nullptr);
  // Opening the preview alone must not hand the report anywhere.
  EXPECT_TRUE(openedUrls.empty()) << "nothing happens before a choice";

  // Copy.
  QGuiApplication::clipboard()->clear();
  contents->copyAction()->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), report.reportText());

  // Save as a text file: cancelled, then chosen, then a folder that cannot hold it.
  const std::filesystem::path target = temp.path() / "report.txt";
  // An empty answer is a cancel, so no file may appear.
  chosenPath.clear();
  contents->saveAction()->trigger();
  EXPECT_TRUE(suggestedPath.endsWith(".txt"));
  EXPECT_FALSE(std::filesystem::exists(target));
  chosenPath = QString::fromStdString(target.string());
  contents->saveAction()->trigger();
  // The file holds the report text followed by one trailing newline.
  EXPECT_EQ(readFile(target), report.reportText() + "\n");
  EXPECT_EQ(labelText(*preview, "shareOutcome"), "Report saved as a text file.");
  // A parent folder that does not exist makes the save fail.
  chosenPath = QString::fromStdString((temp.path() / "missing" / "report.txt").string());
  contents->saveAction()->trigger();
  EXPECT_EQ(labelText(*preview, "shareOutcome"),
            "Could not save the report file. Check the folder and try again.");

  // An e-mail draft: no recipient (the user picks one), the report as body, no subject.
  contents->mailAction()->trigger();
  ASSERT_EQ(openedUrls.size(), 1u);
  const QUrl url = openedUrls[0];
  EXPECT_EQ(url.scheme(), "mailto");
  // An empty path means no recipient is filled in.
  EXPECT_EQ(url.path(), "");
  const QByteArray encoded = url.toEncoded();
  EXPECT_TRUE(encoded.startsWith("mailto:?body=Parlanto%20feedback%0D%0A"))
      << encoded.toStdString();
  // Everything after "?body=", which is six characters long.
  const QByteArray body = encoded.mid(encoded.indexOf("?body=") + 6);
  // None of these characters may appear raw in the body, or the mail program could split or cut
  // the report.
  for (char unsafe : {' ', '&', '=', '#', '+', '\n', '\r', '?'}) {
    EXPECT_EQ(body.indexOf(unsafe), -1) << "unencoded '" << unsafe << "' in the body";
  }
  const QUrlQuery query(url);
  EXPECT_FALSE(query.hasQueryItem("subject"));
  QString decoded = query.queryItemValue("body", QUrl::FullyDecoded);
  // Line breaks are sent as CRLF (the encoded prefix ends in %0D%0A), so they are turned back into
  // LF before comparing.
  EXPECT_EQ(decoded.replace("\r\n", "\n").toStdString(), report.reportText());

  // The stub now reports that no mail program opened.
  urlOpens = false;
  contents->mailAction()->trigger();
  EXPECT_EQ(labelText(*preview, "shareOutcome"),
            "No e-mail program could be opened. Copy the report or save it as a text file "
            "instead.");
  screenshot(*preview, "report_preview_sheet_failure");
}

// The suggested file is in a folder that exists, so that saving it as offered works: the
// documents folder, else the home folder (a fresh home may have no Documents folder).
TEST_F(ProblemReportSheetTest, TheSuggestedFileIsInAFolderThatExists) {
  start({launch});
  CorrectionReport report = CorrectionReport::create(launch, CorrectionIssue::name, "", true,
                                                     launch.text, "0.1.0", "English", Date{1234});
  openReportPreview(*store, view.get(), report);
  QDialog* preview = sheetOver(view.get(), "reportPreviewSheet");
  ASSERT_NE(preview, nullptr);
  auto* contents = preview->findChild<ReportContents*>();
  ASSERT_NE(contents, nullptr);
  // The window tests' own home, never the user's.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Guards against touching real folders: the documents folder must lie inside this test's home,
  // which must equal HOME.
  ASSERT_TRUE(documents.startsWith(QDir::homePath() + "/")) << documents.toStdString();
  ASSERT_EQ(QDir::homePath().toStdString(), std::string(std::getenv("HOME")));

  // With no documents folder, the suggestion falls back to the home folder.
  QDir(documents).removeRecursively();
  chosenPath.clear();
  contents->saveAction()->trigger();
  EXPECT_EQ(QFileInfo(suggestedPath).absolutePath(), QDir::homePath());
  EXPECT_TRUE(suggestedPath.endsWith(".txt"));
  // Saved where it was suggested.
  chosenPath = suggestedPath;
  contents->saveAction()->trigger();
  EXPECT_EQ(labelText(*preview, "shareOutcome"), "Report saved as a text file.");
  EXPECT_EQ(readFile(chosenPath.toStdString()), report.reportText() + "\n");
  QFile::remove(chosenPath);

  // Once the documents folder exists again, it is preferred over home.
  ASSERT_TRUE(QDir().mkpath(documents));
  chosenPath.clear();
  contents->saveAction()->trigger();
  EXPECT_EQ(QFileInfo(suggestedPath).absolutePath(), documents);
  // Removed so the next test starts without it.
  QDir(documents).removeRecursively();
}

}  // namespace
}  // namespace orvallo::testing

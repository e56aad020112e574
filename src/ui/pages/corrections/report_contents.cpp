/*
 * Lays out a report's text with a Share button whose menu offers copy, save and e-mail, each
 * reporting its result in one outcome label through showOutcome. Saving and opening the mail link
 * go through the replaceable reportSharing pair instead of calling the file dialog or desktop
 * directly. The save path is asynchronous: saveReport asks for a path, and writeReport runs only
 * if the widget still exists and a path was chosen.
 */
#include "ui/pages/corrections/report_contents.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "ui/pages/corrections/sheet_frame.h"
#include "ui/shell/file_dialogs.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/palette.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {

// Also passed as the key to dialogStartFolder when choosing where the dialog starts.
constexpr char kSaveDialogName[] = "saveReportDialog";

void chooseWithDialog(QWidget* parent, const QString& suggested,
                      std::function<void(const QString&)> chosen) {
  auto* dialog = new QFileDialog(parent, uiText("Save report"));
  dialog->setObjectName(kSaveDialogName);
  startInRememberedFolder(dialog);
  // open() returns at once and the dialog deletes itself on close; both connections use the dialog
  // as context, so they end with it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilter(uiText("Text files (*.txt)"));
  dialog->setDefaultSuffix("txt");
  dialog->selectFile(suggested);
  // Answered once: a chosen file, else (rejected) nothing.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                   [chosen, answered](const QString& path) {
                     *answered = true;
                     chosen(path);
                   });
  QObject::connect(dialog, &QDialog::rejected, dialog, [chosen, answered] {
    // The empty path is reported only for a cancel with no prior selection, so chosen runs at most
    // once.
    if (!*answered) chosen(QString());
  });
  dialog->open();
}

}  // namespace

QUrl reportMailUrl(const CorrectionReport& report) {
  QString body = QString::fromStdString(report.reportText());
  // Example: the body "a b\nc" becomes "a b\r\nc" here and "a%20b%0D%0Ac" once encoded, which
  // parses in strict mode.
  body.replace("\n", "\r\n");
  const QByteArray encoded = QByteArray("mailto:?body=") + QUrl::toPercentEncoding(body);
  return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

ReportSharing& reportSharing() {
  // Built once on first use; tests overwrite its members and every later call sees the
  // replacement.
  static ReportSharing sharing{chooseWithDialog,
                               [](const QUrl& url) { return QDesktopServices::openUrl(url); }};
  return sharing;
}

ReportContents::ReportContents(CorrectionReport report, QWidget* parent)
    : QWidget(parent), report_(std::move(report)) {
  setObjectName("reportContents");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto* text = makeVerbatim(QString::fromStdString(report_.reportText()), monospacedFont(11));
  text->setObjectName("reportText");
  column->addWidget(text);

  column->addWidget(makeText(
      uiText("You can share this report with Parlanto support: copy it, save it as a file or "
             "open an e-mail draft and choose the recipient yourself.") +
          " " +
          uiText("Opening Share does not send the report; choose a destination and confirm "
                 "there."),
      textStyleFont(TextStyle::caption), Palette::muted()));

  auto* share = new QPushButton(symbolIcon("square.and.arrow.up", Palette::ink()),
                                uiText("Share reviewed report"));
  share->setObjectName("shareReport");
  share->setFont(textStyleFont(TextStyle::body));
  auto* menu = new QMenu(share);
  menu->setObjectName("shareMenu");
  copy_ = menu->addAction(symbolIcon("doc.on.doc", Palette::ink()), uiText("Copy report"));
  copy_->setObjectName("copyReport");
  save_ = menu->addAction(symbolIcon("arrow.down.circle", Palette::ink()),
                          uiText("Save as text file…"));
  save_->setObjectName("saveReportFile");
  mail_ = menu->addAction(symbolIcon("envelope", Palette::ink()), uiText("Open e-mail draft"));
  mail_->setObjectName("emailReport");
  share->setMenu(menu);
  connect(copy_, &QAction::triggered, this, &ReportContents::copyReport);
  connect(save_, &QAction::triggered, this, &ReportContents::saveReport);
  connect(mail_, &QAction::triggered, this, &ReportContents::mailReport);
  column->addWidget(share, 0, Qt::AlignLeft);

  outcome_ = makeText({}, textStyleFont(TextStyle::caption));
  outcome_->setObjectName("shareOutcome");
  outcome_->setVisible(false);
  column->addWidget(outcome_);
}

void ReportContents::copyReport() {
  QGuiApplication::clipboard()->setText(QString::fromStdString(report_.reportText()),
                                        QClipboard::Clipboard);
  // Keys passed to showOutcome are untranslated; showOutcome translates them.
  showOutcome("Copied. Ready to paste.", false);
}

void ReportContents::saveReport() {
  // The folder last saved to, else the documents folder; home when neither exists (a fresh
  // home may have no Documents folder, and the file could not be saved where suggested).
  const QString folder = dialogStartFolder(
      kSaveDialogName, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  // The suggested name uses the first eight characters of the report id, lower-cased.
  const QString name = QString("parlanto-report-%1.txt")
                           .arg(QString::fromStdString(report_.id.toString()).left(8).toLower());
  // The dialog answers later; the guarded pointer turns a callback after this widget is gone into
  // a no-op, and an empty path (cancelled) writes nothing.
  QPointer<ReportContents> self(this);
  reportSharing().chooseSavePath(this, QDir(folder).filePath(name), [self](const QString& path) {
    if (self && !path.isEmpty()) self->writeReport(path);
  });
}

void ReportContents::writeReport(const QString& path) {
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed write
  // leaves any existing file as it was.
  QSaveFile file(path);
  const QByteArray bytes = QByteArray::fromStdString(report_.reportText() + "\n");
  // Success needs all three steps in order: opening, writing every byte of the text plus its
  // trailing newline, and committing; a short write counts as failure.
  const bool written =
      file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
  if (written) {
    showOutcome("Report saved as a text file.", false);
  } else {
    showOutcome("Could not save the report file. Check the folder and try again.", true);
  }
}

void ReportContents::mailReport() {
  // Only a false answer from the handler shows a message; success leaves the outcome label as it
  // was.
  if (!reportSharing().openUrl(reportMailUrl(report_))) {
    showOutcome(
        "No e-mail program could be opened. Copy the report or save it as a text file instead.",
        true);
  }
}

void ReportContents::showOutcome(const char* key, bool failure) {
  QPalette palette = outcome_->palette();
  palette.setColor(QPalette::Text, failure ? systemRed() : Palette::muted());
  outcome_->setPalette(palette);
  outcome_->setText(uiText(key));
  // The untranslated key is kept as a property, so the shown outcome can be identified whatever
  // the interface language.
  outcome_->setProperty("key", key);
  outcome_->setVisible(true);
}

}  // namespace orvallo

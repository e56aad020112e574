// ReportContents: a saved problem report's plain text with the controls to hand it on. The
// desktop has no share sheet, so "Share reviewed report" opens a menu of three destinations:
// copy the text, save it as a text file (a save dialog), or open an e-mail draft addressed to
// the support contact with the report as its body and no subject. Each is the user's own
// choice; none sends anything.
#pragma once

#include <functional>

#include <QString>
#include <QUrl>
#include <QWidget>

#include "corrections/correction_report.h"

class QAction;

class QPushButton;

namespace orvallo {

class WrappedText;

// The e-mail draft of a report: "mailto:" with no recipient (the project has no support
// address yet, so the user fills it in), the report text as the body (line breaks as CR LF, every
// byte outside the unreserved set percent-encoded).
QUrl reportMailUrl(const CorrectionReport& report);

// How the destinations reach the desktop; tests replace them.
struct ReportSharing {
  // Asks where to save, starting at `suggested`, and calls `chosen` with the path, or with
  // an empty text when the user cancelled. Must not block the caller.
  std::function<void(QWidget* parent, const QString& suggested,
                     std::function<void(const QString&)> chosen)>
      chooseSavePath;
  // Hands a URL to the desktop's handler; false when none took it.
  std::function<bool(const QUrl&)> openUrl;
};
// The sharing every ReportContents uses: the desktop's own unless replaced.
ReportSharing& reportSharing();

class ReportContents : public QWidget {
  Q_OBJECT

 public:
  explicit ReportContents(CorrectionReport report, QWidget* parent = nullptr);

  QAction* copyAction() const { return copy_; }
  QAction* saveAction() const { return save_; }
  QAction* mailAction() const { return mail_; }

 private:
  void copyReport();
  void saveReport();
  void writeReport(const QString& path);
  void mailReport();
  void showOutcome(const char* key, bool failure);

  CorrectionReport report_;
  QAction* copy_ = nullptr;
  QAction* save_ = nullptr;
  QAction* mail_ = nullptr;
  WrappedText* outcome_ = nullptr;
};

}  // namespace orvallo

// The review sheet (ReportPreviewView) of a saved problem report, opened from the corrections
// centre: the report's text as it was when the sheet opened, with its share controls.
#pragma once

#include <QWidget>

#include "corrections/correction_report.h"

class QDialog;

namespace orvallo {

class AppStore;

// Opens the sheet over parent (window-modal); it closes itself.
void openReportPreview(AppStore& store, QWidget* parent, const CorrectionReport& report);

class ReportPreviewView : public QWidget {
  Q_OBJECT

 public:
  ReportPreviewView(QDialog& dialog, const CorrectionReport& report);
};

}  // namespace orvallo

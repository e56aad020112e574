/*
 * Opens a window-modal dialog holding ReportPreviewView: a sheet frame titled Review report with a
 * Close button and a ReportContents for the given report as its only content.
 */
#include "ui/pages/corrections/report_preview.h"

#include <QDialog>
#include <QVBoxLayout>

#include "ui/pages/corrections/report_contents.h"
#include "ui/pages/corrections/sheet_frame.h"

namespace orvallo {

void openReportPreview(AppStore&, QWidget* parent, const CorrectionReport& report) {
  QDialog* dialog = makeSheetDialog(parent, "reportPreviewSheet", "Review report", 520, 600,
                                    /*canvas=*/false);
  // The view has the dialog as its Qt parent and sits in its layout, so it lives and closes with
  // the dialog.
  dialog->layout()->addWidget(new ReportPreviewView(*dialog, report));
  dialog->open();
}

ReportPreviewView::ReportPreviewView(QDialog& dialog, const CorrectionReport& report)
    : QWidget(&dialog) {
  setObjectName("reportPreviewView");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new SheetFrame(dialog, "Review report", "Close", 16, /*canvas=*/false);
  outer->addWidget(frame);
  frame->column()->addWidget(new ReportContents(report));
}

}  // namespace orvallo

#include "ui/pages/corrections/report_preview.h"

#include "ui/pages/placeholder_sheet.h"

namespace orvallo {

void openReportPreview(AppStore&, QWidget* parent, const CorrectionReport&) {
  openPlaceholderSheet(parent, "Review report");
}

}  // namespace orvallo

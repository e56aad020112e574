// The review sheet of a saved problem report, opened from the corrections centre.
#pragma once

#include "corrections/correction_report.h"

class QWidget;

namespace orvallo {

class AppStore;

// Opens the sheet over parent (window-modal); it closes itself.
void openReportPreview(AppStore& store, QWidget* parent, const CorrectionReport& report);

}  // namespace orvallo

// The remember-wording sheet: confirms one wording rule, new (from the sentence-correction
// sheet) or an edit of an existing rule (from the corrections centre).
#pragma once

#include <optional>
#include <string>

#include "corrections/remembered_correction.h"
#include "model/transcript.h"

class QWidget;

namespace orvallo {

class AppStore;

// Opens the sheet over parent (window-modal); it closes itself.
void openRememberWordingSheet(AppStore& store, QWidget* parent, const Transcript& source,
                              const std::string& corrected,
                              const std::optional<RememberedCorrection>& existing);

}  // namespace orvallo

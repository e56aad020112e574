#include "ui/pages/pages.h"

namespace orvallo {

// Not built yet: the root view shows its placeholder.
void installSettingsPage() {}

}  // namespace orvallo

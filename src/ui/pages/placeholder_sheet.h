// A titled window-modal sheet with only a close control, for a sheet that is not built yet.
#pragma once

#include <string_view>

class QWidget;

namespace orvallo {

void openPlaceholderSheet(QWidget* parent, std::string_view titleKey);

}  // namespace orvallo

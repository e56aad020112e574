// Terminal windows, told by their WM_CLASS. A terminal passes Control+V to the program in it
// as a control character, so a paste there is Control+Shift+V.
#pragma once

#include <string_view>

namespace orvallo::desktop {

// Whether a window whose WM_CLASS holds `instance` and `className` is a terminal emulator.
// Either name may match, without regard to case.
bool isTerminalWindow(std::string_view instance, std::string_view className);

}  // namespace orvallo::desktop

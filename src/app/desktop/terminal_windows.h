// Terminal windows, told by their WM_CLASS, and the keys that paste in each. A terminal
// passes Control+V to the program in it as a control character, so each has a paste key of
// its own.
#pragma once

#include <string_view>

#include "app/desktop/desktop_backend.h"

namespace orvallo::desktop {

// The keys that paste by default in a window whose WM_CLASS holds `instance` and `className`:
// a terminal emulator's own (none when it has none to rely on), or Control+V for any other
// window. Either name may tell the terminal, without regard to case.
PasteKeys windowPasteKeys(std::string_view instance, std::string_view className);

}  // namespace orvallo::desktop

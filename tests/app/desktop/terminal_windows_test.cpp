// Which windows are terminals, by the WM_CLASS the emulators set, and the keys each pastes
// with by default.
#include "app/desktop/terminal_windows.h"

#include <gtest/gtest.h>

namespace orvallo::desktop {
namespace {

TEST(TerminalWindows, EachEmulatorGetsItsOwnDefaultPasteKeys) {
  struct Case {
    const char* instance;
    const char* className;
    PasteKeys keys;
  };
  constexpr PasteKeys app = PasteKeys::controlV;
  constexpr PasteKeys clipboard = PasteKeys::controlShiftV;
  constexpr PasteKeys primary = PasteKeys::shiftInsert;
  // Instance and class as the programs set them.
  const Case cases[] = {
      // xterm has no Control+Shift+V; its Shift+Insert pastes the PRIMARY selection.
      {"xterm", "XTerm", primary},
      {"uxterm", "UXTerm", primary},
      // rxvt-unicode: Control+Shift starts character entry by code; Shift+Insert pastes.
      {"urxvt", "URxvt", primary},
      {"rxvt-unicode", "URxvt", primary},
      {"terminology", "terminology", primary},
      {"gnome-terminal-server", "Gnome-terminal", clipboard},
      {"konsole", "konsole", clipboard},
      {"xfce4-terminal", "Xfce4-terminal", clipboard},
      {"mate-terminal", "Mate-terminal", clipboard},
      {"tilix", "Tilix", clipboard},
      {"terminator", "Terminator", clipboard},
      {"kitty", "kitty", clipboard},
      {"Alacritty", "Alacritty", clipboard},
      {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", clipboard},
      {"foot", "foot", clipboard},
      {"st-256color", "st-256color", clipboard},
      {"lxterminal", "Lxterminal", clipboard},
      {"qterminal", "qterminal", clipboard},
      {"cool-retro-term", "cool-retro-term", clipboard},
      {"guake", "Guake", clipboard},
      {"yakuake", "Yakuake", clipboard},
      // Only one of the two names known.
      {"", "XTerm", primary},
      {"xterm", "", primary},
      {"", "konsole", clipboard},
      // Not terminals, including names that merely contain a terminal's.
      {"gedit", "Gedit", app},
      {"firefox", "firefox", app},
      {"code", "Code", app},
      {"xterminal-notes", "Notes", app},
      {"stellarium", "Stellarium", app},
      {"", "", app},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windowPasteKeys(c.instance, c.className), c.keys)
        << c.instance << " / " << c.className;
  }
}

}  // namespace
}  // namespace orvallo::desktop

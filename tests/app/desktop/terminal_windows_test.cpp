// Which windows are terminals, by the WM_CLASS the emulators set.
#include "app/desktop/terminal_windows.h"

#include <gtest/gtest.h>

namespace orvallo::desktop {
namespace {

TEST(TerminalWindows, TheCommonEmulatorsAreToldByEitherClassName) {
  struct Case {
    const char* instance;
    const char* className;
    bool terminal;
  };
  // Instance and class as the programs set them.
  const Case cases[] = {
      {"xterm", "XTerm", true},
      {"uxterm", "UXTerm", true},
      {"gnome-terminal-server", "Gnome-terminal", true},
      {"konsole", "konsole", true},
      {"xfce4-terminal", "Xfce4-terminal", true},
      {"mate-terminal", "Mate-terminal", true},
      {"tilix", "Tilix", true},
      {"terminator", "Terminator", true},
      {"kitty", "kitty", true},
      {"Alacritty", "Alacritty", true},
      {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", true},
      {"foot", "foot", true},
      {"urxvt", "URxvt", true},
      {"st-256color", "st-256color", true},
      {"lxterminal", "Lxterminal", true},
      {"qterminal", "qterminal", true},
      {"terminology", "terminology", true},
      {"cool-retro-term", "cool-retro-term", true},
      {"guake", "Guake", true},
      {"yakuake", "Yakuake", true},
      // Only one of the two names known.
      {"", "XTerm", true},
      {"xterm", "", true},
      // Not terminals, including names that merely contain a terminal's.
      {"gedit", "Gedit", false},
      {"firefox", "firefox", false},
      {"code", "Code", false},
      {"xterminal-notes", "Notes", false},
      {"stellarium", "Stellarium", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isTerminalWindow(c.instance, c.className), c.terminal)
        << c.instance << " / " << c.className;
  }
}

}  // namespace
}  // namespace orvallo::desktop

#include "app/desktop/terminal_windows.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace orvallo::desktop {

namespace {

// The WM_CLASS names the terminal emulators set, in lower case. Some give their instance
// and class different names (gnome-terminal's instance is "gnome-terminal-server", st adds
// its terminal type, wezterm uses its application id), so both forms are listed.
constexpr std::array<std::string_view, 25> kTerminalClasses = {
    "xterm",
    "uxterm",
    "gnome-terminal",
    "gnome-terminal-server",
    "konsole",
    "xfce4-terminal",
    "mate-terminal",
    "tilix",
    "terminator",
    "kitty",
    "alacritty",
    "wezterm",
    "org.wezfurlong.wezterm",
    "foot",
    "footclient",
    "urxvt",
    "rxvt-unicode",
    "st",
    "st-256color",
    "lxterminal",
    "qterminal",
    "terminology",
    "cool-retro-term",
    "guake",
    "yakuake",
};

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool isTerminalName(std::string_view name) {
  return std::any_of(kTerminalClasses.begin(), kTerminalClasses.end(),
                     [name](std::string_view known) { return sameIgnoringCase(name, known); });
}

}  // namespace

bool isTerminalWindow(std::string_view instance, std::string_view className) {
  return isTerminalName(instance) || isTerminalName(className);
}

}  // namespace orvallo::desktop

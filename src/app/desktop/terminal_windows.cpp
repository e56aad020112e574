#include "app/desktop/terminal_windows.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace orvallo::desktop {

namespace {

struct Terminal {
  std::string_view name;  // lower case
  PasteKeys keys;
};

constexpr PasteKeys kClipboardKeys = PasteKeys::controlShiftV;

// The WM_CLASS names the terminal emulators set, in lower case, with the key each pastes with
// out of the box. Some give their instance and class different names (gnome-terminal's
// instance is "gnome-terminal-server", st adds its terminal type, wezterm uses its application
// id), so both forms are listed.
//
// Most bind Control+Shift+V to paste the clipboard (the VTE terminals, Konsole and those built
// on its widget, kitty, alacritty, wezterm, foot, st, cool-retro-term). xterm binds no
// Control+Shift+V (it reaches the program as Control+V); its Shift+Insert pastes the PRIMARY
// selection (insert-selection(SELECT, CUT_BUFFER0), where SELECT is PRIMARY unless the user
// set selectToClipboard). rxvt-unicode pastes PRIMARY with Shift+Insert, and Control+Shift
// starts its ISO 14755 character entry there. terminology documents Shift+Insert as its paste
// of the clipboard.
constexpr std::array<Terminal, 25> kTerminals = {{
    {"xterm", PasteKeys::shiftInsert},
    {"uxterm", PasteKeys::shiftInsert},
    {"gnome-terminal", kClipboardKeys},
    {"gnome-terminal-server", kClipboardKeys},
    {"konsole", kClipboardKeys},
    {"xfce4-terminal", kClipboardKeys},
    {"mate-terminal", kClipboardKeys},
    {"tilix", kClipboardKeys},
    {"terminator", kClipboardKeys},
    {"kitty", kClipboardKeys},
    {"alacritty", kClipboardKeys},
    {"wezterm", kClipboardKeys},
    {"org.wezfurlong.wezterm", kClipboardKeys},
    {"foot", kClipboardKeys},
    {"footclient", kClipboardKeys},
    {"urxvt", PasteKeys::shiftInsert},
    {"rxvt-unicode", PasteKeys::shiftInsert},
    {"st", kClipboardKeys},
    {"st-256color", kClipboardKeys},
    {"lxterminal", kClipboardKeys},
    {"qterminal", kClipboardKeys},
    {"terminology", PasteKeys::shiftInsert},
    {"cool-retro-term", kClipboardKeys},
    {"guake", kClipboardKeys},
    {"yakuake", kClipboardKeys},
}};

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<PasteKeys> terminalKeys(std::string_view name) {
  auto found = std::find_if(kTerminals.begin(), kTerminals.end(), [name](const Terminal& known) {
    return sameIgnoringCase(name, known.name);
  });
  if (found == kTerminals.end()) return std::nullopt;
  return found->keys;
}

}  // namespace

PasteKeys windowPasteKeys(std::string_view instance, std::string_view className) {
  if (auto keys = terminalKeys(instance)) return *keys;
  return terminalKeys(className).value_or(PasteKeys::controlV);
}

}  // namespace orvallo::desktop

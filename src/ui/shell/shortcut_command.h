// The global shortcut as the window shows it: the keys (the dictation page's key cap, the
// tray), the one line saying its state (Settings), and, where the desktop's own keyboard
// settings must bind it (Wayland without the shortcut portal), the toggle command with a Copy
// button and one line saying where to bind it (Settings and quick setup).
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace orvallo {

class AppStore;

// The keys of the shortcut in the window's interface language.
QString shortcutKeys(AppStore& store);
// The line saying the shortcut's state.
QString shortcutStateLine(AppStore& store);

// The text with the toggle command kept on one line where it wraps: a word joiner after each
// hyphen and slash of the command and a no-break space inside it. The joiners are invisible, but a
// command copied with them would not run; a selectable label showing such text takes
// `keepCopiedCommandsWhole`.
QString withWholeCommands(const QString& text);
// Copying from the label (the clipboard or the selection) gives the commands without their
// word joiners.
void keepCopiedCommandsWhole(QLabel* label);

// The command block. It shows itself only while the shortcut is left to the desktop's
// keyboard settings; `withLead` adds the line that says so (where no state line is above it).
class ShortcutCommandBlock : public QWidget {
  Q_OBJECT

 public:
  ShortcutCommandBlock(AppStore& store, bool withLead, QWidget* parent = nullptr);

 private:
  void refresh();

  AppStore& store_;
  QLabel* lead_ = nullptr;
  QLabel* command_ = nullptr;
  QPushButton* copy_ = nullptr;
  QLabel* where_ = nullptr;
};

}  // namespace orvallo

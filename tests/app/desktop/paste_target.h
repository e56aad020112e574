// The paste target of the X11 tests: a window titled as asked that prints one line per
// event on standard output:
//   "ready <window id>"   once it is shown
//   "pasted <text>"       for each Ctrl+V, with the clipboard's text (newlines as "\n")
//   "terminal-pasted <text>"  likewise for each Ctrl+Shift+V
// Its WM_CLASS instance name is the program's name, or RESOURCE_NAME when that is set.
#pragma once

#include <QString>

namespace orvallo::testing {

int runPasteTarget(const QString& title);

}  // namespace orvallo::testing

// Where the window's file dialogs open: the folder last used by a dialog of the same name in
// this session, else the home folder. A dialog left to itself opens in the working folder the
// program was started in, which means nothing to the user.
#pragma once

#include <QString>

class QFileDialog;

namespace orvallo {

// Points the dialog at its start folder and remembers the folder of what it is accepted with.
// Dialogs are told apart by their object names; call before selecting a file name in it.
void startInRememberedFolder(QFileDialog* dialog);

// The folder a dialog of this name starts in.
QString dialogStartFolder(const QString& dialogName);

}  // namespace orvallo

// Where the window's file dialogs open: the folder last used by a dialog of the same name in
// this session, else the home folder (or an existing folder of the dialog's own choosing). A
// dialog left to itself opens in the working folder the program was started in, which means
// nothing to the user.
#pragma once

#include <QString>

class QFileDialog;

namespace orvallo {

// Points the dialog at its start folder and remembers the folder of what it is accepted with.
// Dialogs are told apart by their object names; call before selecting a file name in it.
void startInRememberedFolder(QFileDialog* dialog);

// The folder a dialog of this name starts in: the one last used while it still exists, else
// `preferred` when it is an existing folder, else the home folder. A file suggested in the
// dialog belongs in this folder: one in a folder that is not there cannot be saved as offered.
QString dialogStartFolder(const QString& dialogName, const QString& preferred = {});

}  // namespace orvallo

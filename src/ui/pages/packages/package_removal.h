// The confirmation before every offline download is removed: "Remove all offline
// downloads?" with "Remove downloads" and Cancel. Only "Remove downloads" removes anything.
#pragma once

class QMessageBox;
class QWidget;

namespace orvallo {

class AppStore;

// Opens the confirmation over parent (window-modal, without waiting for the answer) and
// returns it; it deletes itself when closed. Its buttons are named "removeDownloads" and
// "cancelRemoveDownloads".
QMessageBox* askToRemoveDownloads(AppStore& store, QWidget* parent);

}  // namespace orvallo

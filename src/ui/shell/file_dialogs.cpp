#include "ui/shell/file_dialogs.h"

#include <map>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace orvallo {

namespace {

std::map<QString, QString>& rememberedFolders() {
  static std::map<QString, QString> folders;  // GUI thread only
  return folders;
}

}  // namespace

QString dialogStartFolder(const QString& dialogName, const QString& preferred) {
  const auto it = rememberedFolders().find(dialogName);
  if (it != rememberedFolders().end() && QFileInfo(it->second).isDir()) return it->second;
  if (!preferred.isEmpty() && QFileInfo(preferred).isDir()) return preferred;
  return QDir::homePath();
}

void startInRememberedFolder(QFileDialog* dialog) {
  dialog->setDirectory(dialogStartFolder(dialog->objectName()));
  QObject::connect(dialog, &QFileDialog::accepted, dialog, [dialog] {
    const QString chosen = dialog->selectedFiles().value(0);
    if (chosen.isEmpty()) return;
    // A chosen folder is itself the place to come back to; a file, its folder.
    const QFileInfo info(chosen);
    rememberedFolders()[dialog->objectName()] =
        info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  });
}

}  // namespace orvallo

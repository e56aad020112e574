/*
 * Builds and opens the removal confirmation. The store removes the downloads only when the clicked
 * button is "Remove downloads".
 */
#include "ui/pages/packages/package_removal.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "app/store/app_store.h"
#include "ui/shell/interface_text.h"

namespace orvallo {

QMessageBox* askToRemoveDownloads(AppStore& store, QWidget* parent) {
  auto* box = new QMessageBox(parent);
  box->setObjectName("removeDownloadsConfirmation");
  // The box frees itself when closed, so callers do not delete the returned pointer.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(uiText("Remove all offline downloads?"));
  box->setText(uiText("Remove all offline downloads?"));
  QPushButton* remove = box->addButton(uiText("Remove downloads"), QMessageBox::DestructiveRole);
  remove->setObjectName("removeDownloads");
  QPushButton* cancel = box->addButton(uiText("Cancel"), QMessageBox::RejectRole);
  cancel->setObjectName("cancelRemoveDownloads");
  // Cancel is both the default and the escape button, so neither Enter nor Escape removes
  // anything.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  // A guarded pointer is compared with the clicked button. The store is captured by reference, so
  // it must outlive the box.
  QPointer<QPushButton> removeButton = remove;
  QObject::connect(box, &QMessageBox::buttonClicked, box,
                   [&store, removeButton](QAbstractButton* clicked) {
                     if (clicked == removeButton) store.removeDownloads();
                   });
  // open() returns at once; the answer arrives later through buttonClicked.
  box->open();
  return box;
}

}  // namespace orvallo

/*
 * Opens a window-modal dialog titled with the translated key, holding a close button and a label
 * that repeats the title.
 */
#include "ui/pages/placeholder_sheet.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/shell/action_style.h"
#include "ui/shell/interface_text.h"

namespace orvallo {

void openPlaceholderSheet(QWidget* parent, std::string_view titleKey) {
  auto* dialog = new QDialog(parent);
  // The dialog is deleted when it closes, and Close rejects it, so nothing else needs to free it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(uiText(titleKey));
  auto* layout = new QVBoxLayout(dialog);
  auto* close = new QPushButton(uiText("Close"));
  close->setObjectName("closeSheet");
  ActionStyle::apply(close, false);
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
  layout->addWidget(close, 0, Qt::AlignLeft);
  layout->addWidget(new QLabel(uiText(titleKey)));
  dialog->resize(560, 480);
  // open() shows the dialog window-modal and returns at once, without blocking.
  dialog->open();
}

}  // namespace orvallo

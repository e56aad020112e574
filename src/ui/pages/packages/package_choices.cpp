#include "ui/pages/packages/package_choices.h"

#include <QLabel>

#include "ui/shell/interface_text.h"

namespace orvallo {

QWidget* makePackageChoices(AppStore&, QWidget* parent) {
  auto* label = new QLabel(uiText("Offline packages"), parent);
  label->setObjectName("packageChoices");
  return label;
}

}  // namespace orvallo

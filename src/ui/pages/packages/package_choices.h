// The offline package choices: one card per package the store can offer, used by the
// offline packages page and by quick setup.
#pragma once

class QWidget;

namespace orvallo {

class AppStore;

QWidget* makePackageChoices(AppStore& store, QWidget* parent = nullptr);

}  // namespace orvallo

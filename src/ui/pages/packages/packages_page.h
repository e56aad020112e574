// The "Offline packages" page: heading, the package switcher, the package choices (with the
// status card while a package operation runs) and a card of notes on choosing a package.
#pragma once

class QWidget;

namespace orvallo {

class AppStore;

QWidget* makePackagesPage(AppStore& store);

}  // namespace orvallo

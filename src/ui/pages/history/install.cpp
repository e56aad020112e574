/*
 * Registers a builder so the root view makes a `HistoryView` on the store for the history page.
 */
#include "ui/pages/history/history_view.h"
#include "ui/pages/pages.h"
#include "ui/shell/root_view.h"

namespace orvallo {

void installHistoryPage() {
  RootView::setPageBuilder(AppPage::history,
                           [](AppPage, AppStore& store) { return new HistoryView(store); });
}

}  // namespace orvallo

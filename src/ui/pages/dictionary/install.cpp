/*
 * Registers a page builder so that RootView creates the dictionary page as a DictionaryView on the
 * given store.
 */
#include "ui/pages/dictionary/dictionary_view.h"
#include "ui/pages/pages.h"
#include "ui/shell/root_view.h"

namespace orvallo {

void installDictionaryPage() {
  RootView::setPageBuilder(AppPage::dictionary,
                           [](AppPage, AppStore& store) { return new DictionaryView(store); });
}

}  // namespace orvallo

// RootView: the whole content of the main window. A 220-pixel sidebar (brand, page list,
// privacy card, status line), a one-pixel separator, and the main column with the header,
// the message banner (the store's error, else its status) and the current page in a scroll
// area. It also presents the three application-wide sheets whenever the store asks for them,
// one at a time, in the order quick setup, sentence correction, corrections centre.
//
// The pages and the sheets' contents come from builders, so that each one lives in its own
// folder (installPages() plugs them all in).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "app/store/app_store.h"

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace orvallo {

class SidebarRow;

// The kinds of application-wide sheet, in the order they are offered.
enum class SheetKind { quickSetup, sentenceCorrection, correctionCenter };
inline constexpr SheetKind kAllSheetKinds[] = {SheetKind::quickSetup, SheetKind::sentenceCorrection,
                                               SheetKind::correctionCenter};

class RootView : public QWidget {
  Q_OBJECT

 public:
  // Builds the view of a page; the root view owns what it returns.
  using PageBuilder = std::function<QWidget*(AppPage, AppStore&)>;
  // Builds the content of a sheet inside its dialog. The dialog closes with reject() or
  // accept(); either counts as the sheet's dismissal.
  using SheetBuilder = std::function<QWidget*(AppStore&, QDialog&)>;

  // The builders every root view uses; set them before the window is created. Every page and
  // sheet kind needs one: a root view made while one is missing (or empty) throws
  // std::logic_error naming it.
  static void setPageBuilder(AppPage page, PageBuilder builder);
  static void setSheetBuilder(SheetKind kind, SheetBuilder builder);

  explicit RootView(AppStore& store, QWidget* parent = nullptr);
  ~RootView() override;

  // The sheet now shown, if any.
  std::optional<SheetKind> openSheet() const;
  QDialog* sheetDialog() const { return sheet_; }
  // The page view now shown.
  QWidget* pageView() const { return pageView_; }

 private:
  QWidget* buildSidebar();
  QWidget* buildMainColumn();
  void showPage();
  void retirePage(QWidget* page);
  void updateSidebar();
  void updateHeader();
  void updateBanner();
  void updateVersion();
  void retranslate();
  void scheduleSheets();
  void updateSheets();
  void presentSheet(SheetKind kind);
  void closeSheet();
  bool isAskedFor(SheetKind kind) const;

  AppStore& store_;
  std::map<AppPage, SidebarRow*> rows_;
  QLabel* brand_ = nullptr;
  QLabel* sectionLabel_ = nullptr;
  QLabel* privacyTitle_ = nullptr;
  QLabel* privacyText_ = nullptr;
  QLabel* localFirst_ = nullptr;
  QLabel* version_ = nullptr;
  QLabel* headerWorkspace_ = nullptr;
  QLabel* headerTitle_ = nullptr;
  QWidget* banner_ = nullptr;
  QLabel* bannerSymbol_ = nullptr;
  QLabel* bannerMessage_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* column_ = nullptr;
  QVBoxLayout* columnLayout_ = nullptr;
  QWidget* pageView_ = nullptr;
  std::optional<AppPage> shownPage_;
  // Holds the views of pages left until they are deleted: outside the window, never shown.
  std::unique_ptr<QWidget> retiredPages_;

  QPointer<QDialog> sheet_;
  std::optional<SheetKind> sheetKind_;
  std::optional<Uuid> sheetDraftID_;
  bool closingSheet_ = false;
  bool sheetsScheduled_ = false;
};

}  // namespace orvallo

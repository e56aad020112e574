// LanguageSettingsView: the "Spoken languages" sheet's content. The user chooses up to three
// spoken languages and their order (or automatic detection), switches detection before
// transcription, opens the region picker, and jumps to the offline packages. Everything shown
// is derived from the store's preferences each time they change; every choice is one write of
// the preferences. Only the search text is the view's own.
//
// The region picker is pushed inside the sheet: it replaces the list until it is applied or
// the user goes back.
#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/pages/languages/region_picker_view.h"

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace orvallo {

class AppStore;

class LanguageSettingsView : public QWidget {
  Q_OBJECT

 public:
  explicit LanguageSettingsView(AppStore& store, QWidget* parent = nullptr);

  QLineEdit* searchField() const { return search_; }
  // The picker while it is pushed, else nullptr.
  RegionPickerView* regionPicker() const { return picker_; }
  void openRegionPicker();
  void closeRegionPicker();

 signals:
  // "Done", or an action that leaves for the offline-packages page: the presenter closes.
  void dismissRequested();

 private:
  void scheduleRebuild();
  void rebuild();
  QWidget* buildList();
  void openOfflinePackages();

  AppStore& store_;
  QStackedWidget* stack_;
  QWidget* listPage_;
  QLabel* title_;
  QPushButton* done_;
  QLineEdit* search_;
  QScrollArea* scroll_;
  QPointer<RegionPickerView> picker_;
  // The language row clicked last: the next rebuild keeps it where it was in the viewport.
  QString anchorRow_;
  bool rebuildScheduled_ = false;
};

// The sheet around the view, window-modal over `parent`'s window (which owns it), deleted when
// closed.
QDialog* presentSpokenLanguageSheet(AppStore& store, QWidget* parent);

}  // namespace orvallo

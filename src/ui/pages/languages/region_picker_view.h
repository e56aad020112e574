// RegionPickerView: the searchable list of region presets inside the spoken-language sheet.
// Choosing a row stores the region and, for a country, replaces the spoken languages with the
// region's default selection; then the picker asks to be closed.
#pragma once

#include <QWidget>

class QLineEdit;
class QScrollArea;

namespace orvallo {

class AppStore;

class RegionPickerView : public QWidget {
  Q_OBJECT

 public:
  explicit RegionPickerView(AppStore& store, QWidget* parent = nullptr);

  QLineEdit* searchField() const { return search_; }
  // The ids of the rows shown, in order.
  QStringList shownRegionIDs() const;

 signals:
  // Back, or a region was applied.
  void closeRequested();

 private:
  void scheduleRebuild();
  void rebuild();

  AppStore& store_;
  QLineEdit* search_;
  QScrollArea* scroll_;
  bool rebuildScheduled_ = false;
};

}  // namespace orvallo

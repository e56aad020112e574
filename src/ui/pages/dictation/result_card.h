// The result card of the dictation page: the current result (or, with "Original" on, the
// unedited transcript), read-only and selectable, with Correct transcript, Refine text, Copy
// text, Insert and the character count: one row of actions where the card is wide enough,
// else the edits above the delivery.
#pragma once

#include "ui/shell/card.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace orvallo {

class AppStore;
class FittingRow;

class ResultCard : public Card {
  Q_OBJECT

 public:
  explicit ResultCard(AppStore& store, QWidget* parent = nullptr);

  // Puts the keyboard on "Copy text".
  void focusPrimaryAction();

 private:
  void refresh();

  AppStore& store_;
  QLabel* heading_ = nullptr;
  QCheckBox* original_ = nullptr;
  QLabel* text_ = nullptr;
  QPushButton* correct_ = nullptr;
  QPushButton* refine_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* insert_ = nullptr;
  QLabel* count_ = nullptr;
  FittingRow* edits_ = nullptr;
  FittingRow* delivery_ = nullptr;
  FittingRow* actions_ = nullptr;
};

}  // namespace orvallo

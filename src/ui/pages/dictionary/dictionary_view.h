// DictionaryView: the "Dictionary" page. An add form (term and optional replacement), the
// entries in stored order with a delete button each, or the empty state. It changes the
// dictionary only through AppStore::addDictionaryEntry and removeDictionaryEntry; the
// term and replacement fields are its only state.
#pragma once

#include <string>
#include <string_view>

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace orvallo {

class AppStore;
class Card;
class PageEmptyState;

class DictionaryView : public QWidget {
  Q_OBJECT

 public:
  // Longest term or replacement stored, in user-perceived characters.
  static constexpr std::size_t kFieldLimit = 120;

  explicit DictionaryView(AppStore& store, QWidget* parent = nullptr);

  QLineEdit* termField() const { return term_; }
  QLineEdit* replacementField() const { return replacement_; }
  QPushButton* addButton() const { return add_; }
  // The list card; hidden while the dictionary is empty.
  Card* listCard() const { return list_; }
  PageEmptyState* emptyState() const { return empty_; }

  // What a field holds once cut to kFieldLimit characters and trimmed.
  static std::string cleanedField(std::string_view typed);

 private:
  void addEntry();
  void updateAddButton();
  void updateLimitNotes();
  void rebuildList();
  void retranslate();

  AppStore& store_;
  QPushButton* openCentre_;
  QLabel* formTitle_;
  QLineEdit* term_;
  QLineEdit* replacement_;
  // Under each field, shown while it holds kFieldLimit characters.
  QLabel* termLimit_;
  QLabel* replacementLimit_;
  QLabel* note_;
  QPushButton* add_;
  Card* list_;
  QVBoxLayout* rows_;
  PageEmptyState* empty_;
};

}  // namespace orvallo

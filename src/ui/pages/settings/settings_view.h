// SettingsView: the "Settings" page. The interface language, the dictation settings, privacy
// and storage, history sync through a sync folder, and the shortcut reminder. Every setting
// is written by assigning changed preferences to the store (saved at once); the page follows
// the store and keeps only which of its dialogs are open.
//
// History sync goes through a folder that the user's own sync tool keeps in step between
// computers: the page chooses the folder (set up or join its account there), stops using it,
// and shows the account state beside the store's sync status line.
#pragma once

#include <filesystem>
#include <functional>

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;

class QPushButton;

namespace orvallo {

class AppStore;
struct AppPreferences;
class PageHeading;
class ToggleSwitch;

struct SettingsEnvironment {
  // Asks the user for a folder and hands it over, later, unless the user cancels. Null: a
  // non-modal folder dialog over `parent`.
  std::function<void(QWidget* parent, std::function<void(std::filesystem::path)> chosen)>
      chooseFolder;
};

class SettingsView : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsView(AppStore& store, SettingsEnvironment environment = {},
                        QWidget* parent = nullptr);

  // The open confirmation and question boxes, if any.
  QMessageBox* removeConfirmation() const { return confirmRemove_; }
  QMessageBox* rebindQuestion() const { return rebindQuestion_; }

 private:
  QWidget* buildLanguageCard();
  QWidget* buildDictationCard();
  QWidget* buildPrivacyCard();
  QWidget* buildSyncCard();
  QWidget* buildShortcutCard();
  void refresh();
  void setSyncEnabled(bool on);
  void askToRemoveDownloads();
  void chooseFolder();
  void showRebindQuestion();
  void setPreference(const std::function<void(AppPreferences&)>& change);

  AppStore& store_;
  SettingsEnvironment environment_;

  QPushButton* corrections_ = nullptr;
  QLabel* languageTitle_ = nullptr;
  QComboBox* languagePicker_ = nullptr;
  QLabel* languageNote_ = nullptr;
  QPushButton* quickSetup_ = nullptr;
  QLabel* dictationTitle_ = nullptr;
  QPushButton* spokenLanguages_ = nullptr;
  ToggleSwitch* polish_ = nullptr;
  QLabel* polishNote_ = nullptr;
  ToggleSwitch* stopOnSilence_ = nullptr;
  QLabel* stopNote_ = nullptr;
  QLabel* privacyTitle_ = nullptr;
  ToggleSwitch* keepHistory_ = nullptr;
  QLabel* keepNote_ = nullptr;
  QPushButton* removeDownloads_ = nullptr;
  QLabel* syncTitle_ = nullptr;
  ToggleSwitch* sync_ = nullptr;
  QLabel* syncNote_ = nullptr;
  QWidget* folderBlock_ = nullptr;
  QLabel* folderPath_ = nullptr;
  QLabel* folderStatus_ = nullptr;
  QPushButton* chooseFolder_ = nullptr;
  QPushButton* setUpFolder_ = nullptr;
  QPushButton* stopFolder_ = nullptr;
  QLabel* syncStatus_ = nullptr;
  QLabel* lastSynced_ = nullptr;
  QPushButton* syncNow_ = nullptr;
  QLabel* shortcutTitle_ = nullptr;
  QLabel* shortcutText_ = nullptr;
  QLabel* shortcutState_ = nullptr;

  QPointer<QMessageBox> confirmRemove_;
  QPointer<QMessageBox> rebindQuestion_;
};

// "Last synced" text's date: abbreviated date and short time in the user's system locale.
QString lastSyncedDate(double unixSeconds);

}  // namespace orvallo

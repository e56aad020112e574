/*
 * Builds the Settings page as a column of cards whose widgets start empty and are filled by
 * refresh(). refresh() rereads the store and the interface text on every relevant store signal,
 * shortcut change or language change. Controls write back through setPreference() or a store call,
 * and the store's change signals bring the new state back through refresh(). Besides the widgets,
 * the view keeps only its folder chooser and two QPointer-tracked boxes, so the removal
 * confirmation and the rebind question each open at most once. lastSyncedDate formats the last
 * sync time with ICU.
 */
#include "ui/pages/settings/settings_view.h"

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "app/store/sync_folder_texts.h"
#include "model/interface_language.h"
#include "platform/text.h"
#include "ui/pages/languages/list_parts.h"
#include "ui/pages/languages/spoken_language_sheet.h"
#include "ui/pages/packages/package_removal.h"
#include "ui/pages/pages.h"
#include "ui/pages/settings/toggle_switch.h"
#include "ui/shell/action_style.h"
#include "ui/shell/card.h"
#include "ui/shell/file_dialogs.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/page_heading.h"
#include "ui/shell/palette.h"
#include "ui/shell/root_view.h"
#include "ui/shell/shortcut_command.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace parts = list_parts;

namespace {

// A wrapping headline label with no text yet; refresh() sets its words so they follow language
// changes.
QLabel* headline(QWidget* parent) {
  return parts::text({}, textStyleFont(TextStyle::headline), Palette::ink(), true, parent);
}

// A headline with its symbol before it.
QHBoxLayout* labelledHeadline(const QString& symbol, QLabel*& title, QWidget* parent) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(parts::symbol(symbol, 18, Palette::ink(), parent));
  // Hands the label back through the reference so that the caller's member, such as syncTitle_,
  // points at it for refresh().
  title = headline(parent);
  row->addWidget(title, 1);
  return row;
}

// A muted 12-pixel wrapping note. Its lineSpacing property, where 0 means ordinary spacing, is
// what setSpacedText below reads when refresh() fills it.
QLabel* smallNote(QWidget* parent, int lineSpacing = 0) {
  QLabel* label = parts::text({}, uiFont(12), Palette::muted(), true, parent);
  label->setProperty("lineSpacing", lineSpacing);
  return label;
}

// A plain-text label whose lines stand `spacing` pixels further apart.
void setSpacedText(QLabel* label, const QString& text) {
  // Reads the spacing stored by smallNote() or set directly; shortcutText_ uses 5. A missing
  // property reads as 0.
  const int spacing = label->property("lineSpacing").toInt();
  // Zero or negative means plain text, so the text shows exactly as given with no HTML involved.
  if (spacing <= 0) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return;
  }
  label->setTextFormat(Qt::RichText);
  // Line height is the font height plus the extra pixels: a font height of 15 with spacing 4 gives
  // line-height:19px.
  const int lineHeight = label->fontMetrics().height() + spacing;
  // The text is HTML-escaped so that characters such as < or & in a translation appear literally
  // inside the rich-text div.
  label->setText(QStringLiteral("<div style=\"line-height:%1px\">%2</div>")
                     .arg(lineHeight)
                     .arg(text.toHtmlEscaped()));
}

// Fallback for SettingsEnvironment::chooseFolder: a non-modal directory dialog that calls `chosen`
// only when the user picks a folder.
void defaultChooseFolder(QWidget* parent, std::function<void(std::filesystem::path)> chosen) {
  auto* dialog = new QFileDialog(parent, uiText("Choose sync folder…"));
  dialog->setObjectName("syncFolderDialog");
  startInRememberedFolder(dialog);
  // The dialog deletes itself on close. The connection below uses the dialog as its context, so
  // the callback cannot fire once the dialog is gone.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                   [chosen = std::move(chosen)](const QString& folder) {
                     // An empty selection is ignored, so `chosen` only ever receives a real path;
                     // cancelling calls nothing.
                     if (!folder.isEmpty()) chosen(std::filesystem::path(folder.toStdString()));
                   });
  // open() returns at once; the choice arrives later through fileSelected.
  dialog->open();
}

}  // namespace

QString lastSyncedDate(double unixSeconds) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale::getDefault()));
  // If no formatter can be created for the locale, the caller gets an empty date string.
  if (!format) return {};
  icu::UnicodeString result;
  // ICU counts dates in milliseconds since the Unix epoch, so 1.5e9 seconds is passed as 1.5e12.
  format->format(unixSeconds * 1000.0, result);
  (void)status;
  return QString::fromStdString(text::toUtf8(result));
}

// Builds the cards top to bottom in display order, then connects refresh() to the store and fills
// every widget once.
SettingsView::SettingsView(AppStore& store, SettingsEnvironment environment, QWidget* parent)
    : QWidget(parent), store_(store), environment_(std::move(environment)) {
  setObjectName("settingsPage");
  // An empty chooser, as in the default environment, is replaced by the QFileDialog version, so
  // chooseFolder() can always call it.
  if (!environment_.chooseFolder) environment_.chooseFolder = defaultChooseFolder;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(24);
  column->addWidget(new PageHeading("Make yourself at home", "On your terms.",
                                    "A quieter way to work. No Parlanto account required.", this));

  corrections_ = new QPushButton(this);
  corrections_->setObjectName("openCorrectionCenter");
  corrections_->setIcon(symbolIcon("arrow.triangle.2.circlepath", Palette::ink()));
  ActionStyle::apply(corrections_, false);
  // The button only sets a store flag; it opens no sheet itself.
  connect(corrections_, &QPushButton::clicked, this,
          [this] { store_.setShowCorrectionCenter(true); });
  column->addWidget(corrections_, 0, Qt::AlignLeft);

  column->addWidget(buildLanguageCard());

  quickSetup_ = new QPushButton(this);
  quickSetup_->setObjectName("openQuickSetup");
  quickSetup_->setIcon(symbolIcon("checklist", Qt::white));
  ActionStyle::apply(quickSetup_, true);
  connect(quickSetup_, &QPushButton::clicked, this, [this] { store_.setShowSetup(true); });
  column->addWidget(quickSetup_, 0, Qt::AlignLeft);

  column->addWidget(buildDictationCard());
  column->addWidget(buildPrivacyCard());
  column->addWidget(buildSyncCard());
  column->addWidget(buildShortcutCard());

  // Each of these store signals triggers a full refresh(). Because refresh() rereads all state,
  // the order in which signals arrive does not matter.
  for (auto signal :
       {&AppStore::preferencesChanged, &AppStore::phaseChanged, &AppStore::downloadLabelChanged,
        &AppStore::syncStatusChanged, &AppStore::isSyncingChanged, &AppStore::lastSyncChanged,
        &AppStore::syncFolderChanged})
    connect(&store_, signal, this, &SettingsView::refresh);
  // A change in the rebind question also opens or closes the question box. refresh() runs first,
  // so the folder buttons are already disabled when the box appears.
  connect(&store_, &AppStore::syncRebindQuestionChanged, this, [this] {
    refresh();
    showRebindQuestion();
  });
  connect(&store_.desktop(), &desktop::DesktopIntegration::shortcutStateChanged, this,
          &SettingsView::refresh);
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this,
          &SettingsView::refresh);
  // Fills every text and state once, since no signal has fired yet.
  refresh();
  // Runs after the connections above, so any change signal it emits already reaches refresh().
  store_.refreshSyncFolder();
}

// Copies all preferences, lets `change` edit the copy, and stores it back in one assignment. Every
// toggle therefore writes the full set, not just one field.
void SettingsView::setPreference(const std::function<void(AppPreferences&)>& change) {
  AppPreferences preferences = store_.preferences();
  change(preferences);
  store_.setPreferences(std::move(preferences));
}

QWidget* SettingsView::buildLanguageCard() {
  auto* card = new Card;
  card->setObjectName("interfaceLanguageCard");
  card->body()->setSpacing(12);
  card->body()->addLayout(labelledHeadline("character.bubble", languageTitle_, card));
  languagePicker_ = new QComboBox(card);
  languagePicker_->setObjectName("interfaceLanguagePicker");
  languagePicker_->setFont(uiFont(13));
  // Adds one empty item per interface language, in allInterfaceLanguages() order. refresh() sets
  // the texts and the current index, so item i always stands for languages[i].
  for (InterfaceLanguage language : allInterfaceLanguages()) {
    (void)language;
    languagePicker_->addItem(QString());
  }
  // activated fires only when the user chooses, not on refresh()'s setCurrentIndex, so refreshing
  // never writes the preference back.
  connect(languagePicker_, &QComboBox::activated, this, [this](int index) {
    const auto languages = allInterfaceLanguages();
    // Ignores an index outside the language list, such as -1.
    if (index < 0 || index >= static_cast<int>(languages.size())) return;
    setPreference([&](AppPreferences& p) { p.interfaceLanguage = languages[index]; });
  });
  card->body()->addWidget(languagePicker_, 0, Qt::AlignLeft);
  languageNote_ = parts::note({}, card);
  card->body()->addWidget(languageNote_);
  return card;
}

QWidget* SettingsView::buildDictationCard() {
  auto* card = new Card;
  card->setObjectName("dictationCard");
  card->body()->setSpacing(20);
  dictationTitle_ = headline(card);
  card->body()->addWidget(dictationTitle_);
  spokenLanguages_ = new QPushButton(card);
  spokenLanguages_->setObjectName("settingsSpokenLanguages");
  spokenLanguages_->setIcon(symbolIcon("globe", Palette::ink()));
  spokenLanguages_->setFont(uiFont(13));
  spokenLanguages_->setMinimumHeight(30);
  connect(spokenLanguages_, &QPushButton::clicked, this,
          [this] { openSpokenLanguageSheet(store_, window()); });
  card->body()->addWidget(spokenLanguages_, 0, Qt::AlignLeft);
  card->body()->addWidget(parts::divider(card));
  polish_ = new ToggleSwitch(card);
  polish_->setObjectName("polishEnabled");
  // Each toggle writes its preference, and refresh() later sets the checked state from the store.
  connect(polish_, &ToggleSwitch::clicked, this,
          [this](bool on) { setPreference([on](AppPreferences& p) { p.polishEnabled = on; }); });
  card->body()->addWidget(polish_);
  polishNote_ = smallNote(card);
  card->body()->addWidget(polishNote_);
  card->body()->addWidget(parts::divider(card));
  stopOnSilence_ = new ToggleSwitch(card);
  stopOnSilence_->setObjectName("stopOnSilence");
  connect(stopOnSilence_, &ToggleSwitch::clicked, this,
          [this](bool on) { setPreference([on](AppPreferences& p) { p.stopOnSilence = on; }); });
  card->body()->addWidget(stopOnSilence_);
  stopNote_ = smallNote(card);
  card->body()->addWidget(stopNote_);
  return card;
}

QWidget* SettingsView::buildPrivacyCard() {
  auto* card = new Card;
  card->setObjectName("privacyCard");
  card->body()->setSpacing(20);
  privacyTitle_ = headline(card);
  card->body()->addWidget(privacyTitle_);
  keepHistory_ = new ToggleSwitch(card);
  keepHistory_->setObjectName("keepHistory");
  connect(keepHistory_, &ToggleSwitch::clicked, this,
          [this](bool on) { setPreference([on](AppPreferences& p) { p.keepHistory = on; }); });
  card->body()->addWidget(keepHistory_);
  // Spacing 4 adds space between the lines of the longer privacy and sync notes.
  keepNote_ = smallNote(card, 4);
  card->body()->addWidget(keepNote_);
  card->body()->addWidget(parts::divider(card));
  removeDownloads_ = new QPushButton(card);
  removeDownloads_->setObjectName("removeOfflineDownloads");
  removeDownloads_->setFont(uiFont(13));
  removeDownloads_->setMinimumHeight(30);
  setTextColour(removeDownloads_, systemRed());  // a destructive action
  // Goes through the member function, which allows only one confirmation at a time.
  connect(removeDownloads_, &QPushButton::clicked, this, &SettingsView::askToRemoveDownloads);
  card->body()->addWidget(removeDownloads_, 0, Qt::AlignLeft);
  return card;
}

QWidget* SettingsView::buildSyncCard() {
  auto* card = new Card;
  card->setObjectName("syncCard");
  card->body()->setSpacing(14);
  card->body()->addLayout(labelledHeadline("icloud", syncTitle_, card));
  sync_ = new ToggleSwitch(card);
  sync_->setObjectName("syncEnabled");
  connect(sync_, &ToggleSwitch::clicked, this, &SettingsView::setSyncEnabled);
  card->body()->addWidget(sync_);
  syncNote_ = smallNote(card, 4);
  card->body()->addWidget(syncNote_);

  // The sync folder: which one, the state of its account, and the choices.
  folderBlock_ = new QWidget(card);
  folderBlock_->setObjectName("syncFolderBlock");
  // The whole block is shown only while the store uses a sync folder; refresh() toggles its
  // visibility.
  auto* folder = new QVBoxLayout(folderBlock_);
  folder->setContentsMargins(0, 0, 0, 0);
  folder->setSpacing(8);
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(parts::symbol("folder", 16, Palette::ink(), folderBlock_), 0, Qt::AlignTop);
  folderPath_ = parts::text({}, uiFont(13), Palette::ink(), true, folderBlock_);
  folderPath_->setObjectName("syncFolderPath");
  // Selectable so the path can be copied.
  folderPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  pathRow->addWidget(folderPath_, 1);
  folder->addLayout(pathRow);
  folderStatus_ = parts::text({}, uiFont(12), Palette::muted(), true, folderBlock_);
  folderStatus_->setObjectName("syncFolderStatus");
  folder->addWidget(folderStatus_);
  auto* buttons = new QHBoxLayout;
  chooseFolder_ = new QPushButton(folderBlock_);
  chooseFolder_->setObjectName("chooseSyncFolder");
  ActionStyle::apply(chooseFolder_, false);
  connect(chooseFolder_, &QPushButton::clicked, this, &SettingsView::chooseFolder);
  buttons->addWidget(chooseFolder_);
  setUpFolder_ = new QPushButton(folderBlock_);
  setUpFolder_->setObjectName("setUpSyncFolder");
  ActionStyle::apply(setUpFolder_, false);
  // Sets up sync in the current folder by choosing that folder again; does nothing when no folder
  // is set.
  connect(setUpFolder_, &QPushButton::clicked, this, [this] {
    if (store_.syncFolder()) store_.chooseSyncFolder(*store_.syncFolder());
  });
  buttons->addWidget(setUpFolder_);
  stopFolder_ = new QPushButton(folderBlock_);
  stopFolder_->setObjectName("stopSyncFolder");
  ActionStyle::apply(stopFolder_, false);
  connect(stopFolder_, &QPushButton::clicked, this, [this] { store_.stopUsingSyncFolder(); });
  buttons->addWidget(stopFolder_);
  buttons->addStretch(1);
  folder->addLayout(buttons);
  card->body()->addWidget(folderBlock_);

  syncStatus_ = parts::text({}, uiFont(12), Palette::ink(), true, card);
  syncStatus_->setObjectName("syncStatus");
  // Selectable so the status message can be copied.
  syncStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  card->body()->addWidget(syncStatus_);
  lastSynced_ = parts::note({}, card);
  lastSynced_->setObjectName("lastSynced");
  card->body()->addWidget(lastSynced_);
  syncNow_ = new QPushButton(card);
  syncNow_->setObjectName("syncNow");
  syncNow_->setIcon(symbolIcon("arrow.triangle.2.circlepath", Palette::ink()));
  ActionStyle::apply(syncNow_, false);
  connect(syncNow_, &QPushButton::clicked, this, [this] { store_.syncNow(); });
  card->body()->addWidget(syncNow_, 0, Qt::AlignLeft);
  return card;
}

QWidget* SettingsView::buildShortcutCard() {
  auto* card = new Card;
  card->setObjectName("shortcutCard");
  card->body()->setSpacing(12);
  card->body()->addLayout(labelledHeadline("keyboard", shortcutTitle_, card));
  shortcutText_ = parts::text({}, uiFont(13), Palette::muted(), true, card);
  // Adds 5 pixels between lines; setSpacedText reads this value in refresh().
  shortcutText_->setProperty("lineSpacing", 5);
  card->body()->addWidget(shortcutText_);
  // Whether the shortcut is on, with its keys; else how to get one.
  shortcutState_ = parts::text({}, uiFont(13), Palette::ink(), true, card);
  shortcutState_->setObjectName("shortcutState");
  card->body()->addWidget(shortcutState_);
  card->body()->addWidget(new ShortcutCommandBlock(store_, false, card));
  return card;
}

// Writes the preference first, so the store already sees sync enabled when syncNow() runs. Turning
// sync off starts nothing.
void SettingsView::setSyncEnabled(bool on) {
  setPreference([on](AppPreferences& p) { p.iCloudSyncEnabled = on; });
  if (on) store_.syncNow();
}

void SettingsView::askToRemoveDownloads() {
  // A click while a confirmation is open is ignored. The QPointer resets to null when the box is
  // destroyed, which allows the next one.
  if (confirmRemove_) return;
  // The qualified name calls the free function of that name, not this member, which would call
  // itself.
  confirmRemove_ = orvallo::askToRemoveDownloads(store_, this);
}

void SettingsView::chooseFolder() {
  // The chooser may answer after this view is gone, since the default dialog is non-modal. The
  // QPointer turns the callback into a no-op in that case.
  QPointer<SettingsView> self(this);
  environment_.chooseFolder(this, [self](std::filesystem::path folder) {
    if (self) self->store_.chooseSyncFolder(folder);
  });
}

void SettingsView::showRebindQuestion() {
  const auto& question = store_.syncRebindQuestion();
  // No question is pending, so any box still showing is closed.
  if (!question) {
    if (rebindQuestion_) rebindQuestion_->close();
    return;
  }
  // A box is already showing; the existing one is kept rather than stacking a second.
  if (rebindQuestion_) return;
  auto* box = new QMessageBox(this);
  box->setObjectName("syncRebindQuestion");
  // The box is deleted on close. rebindQuestion_ then becomes null, so a later question opens a
  // fresh box.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Question);
  box->setText(uiText("Sync this history with the folder's?"));
  box->setInformativeText(
      uiText("This history is linked to another sync account than the one in this folder. Sync "
             "it with the folder's history from now on? Nothing has been changed yet."));
  QPushButton* yes = box->addButton(uiText("Sync with this folder"), QMessageBox::AcceptRole);
  yes->setObjectName("rebindYes");
  QPushButton* no = box->addButton(uiText("Keep the current link"), QMessageBox::RejectRole);
  no->setObjectName("rebindNo");
  // Pressing Enter keeps the current link, so nothing changes without an explicit choice.
  box->setDefaultButton(no);
  // Each answer goes to the store; the message box closes itself through its button roles.
  connect(yes, &QPushButton::clicked, this, [this] { store_.answerSyncRebind(true); });
  connect(no, &QPushButton::clicked, this, [this] { store_.answerSyncRebind(false); });
  rebindQuestion_ = box;
  // open() shows the box window-modal without blocking, so the signal handler returns at once.
  box->open();
}

// Rewrites every text, checked state, visibility and enabled state from the store and the current
// language. Calling it again with unchanged state changes nothing visible.
void SettingsView::refresh() {
  const AppPreferences& preferences = store_.preferences();
  // Several controls are enabled only while the recording phase is idle.
  const bool idle = store_.phase() == RecordingPhase::idle;

  corrections_->setText(uiText("Corrections & feedback"));
  languageTitle_->setText(uiText("Interface language"));
  const auto languages = allInterfaceLanguages();
  for (std::size_t i = 0; i < languages.size(); ++i) {
    languagePicker_->setItemText(static_cast<int>(i), uiText(displayName(languages[i])));
    // Selects the item that matches the stored language; setCurrentIndex does not emit activated,
    // so no preference is written.
    if (languages[i] == preferences.interfaceLanguage)
      languagePicker_->setCurrentIndex(static_cast<int>(i));
  }
  languagePicker_->setAccessibleName(uiText("Interface language"));
  languageNote_->setText(
      uiText("Changes menus and buttons immediately. Your spoken languages and saved text stay the "
             "same."));
  quickSetup_->setText(uiText("Quick setup · permissions, offline packages & keyboard"));

  dictationTitle_->setText(uiText("Your dictation"));
  // Joins the store's localized label and its summary of spoken languages with a middle dot.
  spokenLanguages_->setText(QString::fromStdString(store_.localized("Spoken languages") + " · " +
                                                   store_.spokenLanguagesSummary()));
  spokenLanguages_->setEnabled(idle);
  polish_->setText(uiText("Polish with local AI"));
  polish_->setChecked(preferences.polishEnabled);
  setSpacedText(polishNote_,
                uiText("Writing assistance works in the foreground app. Punctuation adds "
                       "punctuation while keeping every word. Verbatim preserves the speech "
                       "model output. Keyboard punctuation comes from the speech model; writing "
                       "assistance is available after ending voice mode."));
  stopOnSilence_->setText(uiText("Stop after a pause"));
  stopOnSilence_->setChecked(preferences.stopOnSilence);
  setSpacedText(stopNote_, uiText("Finishes after about 2 seconds of quiet following speech. All "
                                  "recordings stop at 2 minutes."));

  privacyTitle_->setText(uiText("Privacy & storage"));
  keepHistory_->setText(uiText("Save new dictations on this device"));
  keepHistory_->setChecked(preferences.keepHistory);
  setSpacedText(keepNote_,
                uiText("On by default. Each finished dictation saves its original and edited "
                       "text, with no automatic count limit. Turning this off only pauses saving "
                       "new dictations. Existing history remains until you delete it. Recorded "
                       "audio is temporary and removed after processing."));
  removeDownloads_->setText(uiText("Remove offline downloads"));
  // Disabled during recording and whenever the store reports a download label.
  removeDownloads_->setEnabled(idle && !store_.downloadLabel());

  syncTitle_->setText(uiText("iCloud sync"));
  sync_->setText(uiText("Sync text history with iCloud"));
  sync_->setChecked(preferences.iCloudSyncEnabled);
  setSpacedText(
      syncNote_,
      uiText("When enabled, original and edited transcripts upload to your private iCloud "
             "storage. Use the same Apple account on Mac and iPhone. Audio and offline packages "
             "are never uploaded. Offline dictations stay on this device and sync when connected "
             "while Parlanto is open. Deletions sync too. Turning sync off keeps existing "
             "copies."));

  folderBlock_->setVisible(store_.usesSyncFolder());
  const auto& folder = store_.syncFolder();
  // With a folder, the line reads "Sync folder: " followed by the path; without one, it shows the
  // store's no-folder text.
  folderPath_->setText(folder ? uiText("Sync folder") + QStringLiteral(": ") +
                                    QString::fromStdString(folder->string())
                              : uiText(sync_folder_texts::kNoFolder));
  if (store_.syncFolderBusy()) {
    folderStatus_->setText(uiText(sync_folder_texts::kChecking));
  } else if (!folder && store_.syncFolderStatus() == sync_folder_texts::kNoFolder) {
    folderStatus_->setText(
        uiText("Choose a folder that your own sync tool keeps in step between computers, such as "
               "a Syncthing or Nextcloud folder or a network share."));
  } else {
    // Any other status is a store message key, translated through message().
    folderStatus_->setText(
        InterfaceText::instance().message(QString::fromStdString(store_.syncFolderStatus())));
  }
  // An empty status hides the line so it leaves no gap.
  folderStatus_->setVisible(!folderStatus_->text().isEmpty());
  chooseFolder_->setText(uiText(folder ? "Choose another folder…" : "Choose sync folder…"));
  setUpFolder_->setText(uiText("Set up sync in this folder"));
  stopFolder_->setText(uiText("Stop using this folder"));
  // Set up is offered only when a folder is chosen and its status says it is not set up yet.
  setUpFolder_->setVisible(folder && store_.syncFolderStatus() == sync_folder_texts::kNotSetUp);
  stopFolder_->setVisible(folder.has_value());
  // All folder actions are disabled while the store is checking the folder or a rebind answer is
  // pending.
  for (QPushButton* button : {chooseFolder_, setUpFolder_, stopFolder_})
    button->setEnabled(!store_.syncFolderBusy() && !store_.syncRebindQuestion());

  syncStatus_->setText(
      InterfaceText::instance().message(QString::fromStdString(store_.syncStatus())));
  // The last-synced line appears only once the store has a last sync time.
  if (store_.lastSync()) {
    lastSynced_->setText(InterfaceText::instance().format(
        "Last synced %@", {lastSyncedDate(store_.lastSync()->unixSeconds()).toStdString()}));
    lastSynced_->show();
  } else {
    lastSynced_->hide();
  }
  syncNow_->setText(uiText(store_.isSyncing() ? "Syncing…" : "Sync now"));
  // Sync now needs sync switched on and no sync already running.
  syncNow_->setEnabled(preferences.iCloudSyncEnabled && !store_.isSyncing());

  shortcutTitle_->setText(uiText("Dictate across your Mac"));
  setSpacedText(shortcutText_,
                uiText("Press Control–Shift–Space in your destination app to start and stop. Open "
                       "Parlanto to review, then choose Insert. Insertion needs Accessibility "
                       "permission. Copy and paste work without it."));
  shortcutState_->setText(shortcutStateLine(store_));
}

// Registers the page builder. Each build makes a new SettingsView with the default environment, so
// folders are picked through the QFileDialog fallback.
void installSettingsPage() {
  RootView::setPageBuilder(AppPage::settings, [](AppPage, AppStore& store) -> QWidget* {
    return new SettingsView(store);
  });
}

}  // namespace orvallo

// What the store makes of each file it reads at start-up, and that start-up writes nothing.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "app/desktop/desktop_integration.h"
#include "app/store/store_texts.h"
#include "model/orvallo_error.h"
#include "packages/installed_models.h"
#include "store_fixture.h"

namespace orvallo::testing {
namespace {

namespace texts = store_texts;

const std::string kCorrupt = "{\"not json";

std::string preferencesFile() {
  AppPreferences p;
  p.mode = WritingMode::email;
  p.iCloudSyncEnabled = true;
  p.interfaceLanguage = InterfaceLanguage::english;
  p.frequentLanguages = {SpeechLanguage::english, SpeechLanguage::cantonese};
  return json::dump(p.toJson());
}

const DictionaryEntry kEntry = DictionaryEntry::create("Orvallo", "");
const Transcript kFirst = transcript("first", 1000);
const Transcript kSecond = transcript("second", 2000);

std::string ledgerFile() {
  return HistoryLedger({record(kFirst), record(kSecond)}).encode();
}

std::string legacyFile() {
  Json list = Json::array();
  list.push_back(kFirst.toJson());
  list.push_back(kSecond.toJson());
  return json::dump(list);
}

struct StartupCase {
  std::string name;
  std::map<std::string, std::string> files;
  std::function<void(AppStore&)> check;
};

void expectNoMessage(const AppStore& store) {
  EXPECT_FALSE(store.error());
  EXPECT_FALSE(store.status());
}

void expectHistoryPaused(const AppStore& store) {
  EXPECT_TRUE(store.history().empty());
  EXPECT_TRUE(store.historyLoadFailed());
  EXPECT_EQ(store.error(), std::string(texts::kHistoryUnreadable));
}

std::vector<StartupCase> startupCases() {
  return {
      {"empty folder",
       {},
       [](AppStore& s) {
         EXPECT_EQ(s.preferences(), AppPreferences::makeDefault());
         EXPECT_TRUE(s.showSetup());
         EXPECT_TRUE(s.property("showSetup").toBool());
         EXPECT_TRUE(s.dictionary().empty());
         EXPECT_FALSE(s.syncAccountID());
         EXPECT_TRUE(s.history().empty());
         EXPECT_FALSE(s.historyLoadFailed());
         expectNoMessage(s);
         EXPECT_EQ(s.syncStatus(), texts::kSyncOffAtStart);
         EXPECT_EQ(s.page(), AppPage::dictate);
         EXPECT_EQ(s.phase(), RecordingPhase::idle);
         EXPECT_EQ(s.levels(), std::vector<float>(48, 0.08f));
         EXPECT_FALSE(s.isSyncing());
         EXPECT_FALSE(s.lastSync());
       }},
      {"valid preferences with sync on",
       {{"preferences.json", preferencesFile()}},
       [](AppStore& s) {
         EXPECT_EQ(s.preferences().mode, WritingMode::email);
         EXPECT_TRUE(s.preferences().iCloudSyncEnabled);
         // The status line starts as "off" whatever the switch says.
         EXPECT_EQ(s.syncStatus(), texts::kSyncOffAtStart);
         expectNoMessage(s);
       }},
      {"corrupt preferences",
       {{"preferences.json", kCorrupt}},
       [](AppStore& s) {
         EXPECT_EQ(s.preferences(), AppPreferences::makeDefault());
         EXPECT_EQ(s.error(), std::string(texts::kPreferencesUnreadable));
       }},
      {"preferences with a value of the wrong type",
       {{"preferences.json", R"({"keepHistory":"yes","mode":"Email"})"}},
       [](AppStore& s) {
         EXPECT_EQ(s.preferences(), AppPreferences::makeDefault());
         EXPECT_EQ(s.error(), std::string(texts::kPreferencesUnreadable));
       }},
      {"setup version 0",
       {{"setup-version.json", "0"}},
       [](AppStore& s) { EXPECT_TRUE(s.showSetup()); }},
      {"setup version 1",
       {{"setup-version.json", "1"}},
       [](AppStore& s) { EXPECT_FALSE(s.showSetup()); }},
      {"setup version 2",
       {{"setup-version.json", "2"}},
       [](AppStore& s) { EXPECT_FALSE(s.showSetup()); }},
      {"setup version as a string",
       {{"setup-version.json", "\"1\""}},
       [](AppStore& s) { EXPECT_TRUE(s.showSetup()); }},
      {"corrupt setup version",
       {{"setup-version.json", kCorrupt}},
       [](AppStore& s) { EXPECT_TRUE(s.showSetup()); }},
      {"valid dictionary",
       {{"dictionary.json", json::dump(DictionaryEntry::listToJson({kEntry}))}},
       [](AppStore& s) { EXPECT_EQ(s.dictionary(), std::vector<DictionaryEntry>{kEntry}); }},
      {"corrupt dictionary",
       {{"dictionary.json", "[{\"id\":1}]"}},
       [](AppStore& s) {
         EXPECT_TRUE(s.dictionary().empty());
         EXPECT_EQ(s.error(), std::string(texts::kDictionaryUnreadable));
       }},
      {"bound sync account",
       {{"sync-account.json", "\"_account-1\""}},
       [](AppStore& s) { EXPECT_EQ(s.syncAccountID(), "_account-1"); }},
      {"sync account null",
       {{"sync-account.json", "null"}},
       [](AppStore& s) { EXPECT_FALSE(s.syncAccountID()); }},
      {"corrupt sync account",
       {{"sync-account.json", kCorrupt}},
       [](AppStore& s) {
         EXPECT_FALSE(s.syncAccountID());
         expectNoMessage(s);
       }},
      {"valid history",
       {{"history-v2.json", ledgerFile()}},
       [](AppStore& s) {
         EXPECT_EQ(s.history(), (std::vector<Transcript>{kSecond, kFirst}));
         EXPECT_FALSE(s.historyLoadFailed());
         expectNoMessage(s);
       }},
      {"corrupt history beside a valid earlier file",
       {{"history-v2.json", kCorrupt}, {"history.json", legacyFile()}},
       expectHistoryPaused},
      {"only the earlier history file",
       {{"history.json", legacyFile()}},
       [](AppStore& s) {
         EXPECT_EQ(s.history(), (std::vector<Transcript>{kSecond, kFirst}));
         EXPECT_FALSE(s.historyLoadFailed());
         expectNoMessage(s);
       }},
      {"corrupt earlier history file", {{"history.json", "[{}]"}}, expectHistoryPaused},
  };
}

class StartupTest : public StoreTest {};

TEST_F(StartupTest, EachFileMissingCorruptOrValid) {
  for (const StartupCase& c : startupCases()) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    for (const auto& [name, bytes] : c.files) writeFile(folder.path() / name, bytes);
    const auto before = snapshot(folder.path());
    {
      auto store = makeStore(folder.path());
      c.check(*store);
    }
    // Start-up reads; it never writes, converts or replaces a file.
    EXPECT_EQ(snapshot(folder.path()), before);
  }
}

TEST_F(StartupTest, UnreadableHistoryFileIsAFailureNotAnAbsence) {
  // A folder in place of the file cannot be read: that is not "no history".
  std::filesystem::create_directories(data / "history-v2.json");
  write("history.json", legacyFile());
  auto store = makeStore();
  expectHistoryPaused(*store);
  EXPECT_EQ(read("history.json"), legacyFile());
}

TEST_F(StartupTest, EveryStartUpMessageIsShownInTurn) {
  // Unreadable history, settings and dictionary, and the shortcut taken by another program:
  // one message at a time, the next as each is dismissed, none lost.
  write("history-v2.json", kCorrupt);
  write("preferences.json", kCorrupt);
  write("dictionary.json", "{}");
  desktopState.shortcutTaken = true;
  auto store = makeStore();
  const std::vector<std::string> expected = {
      texts::kHistoryUnreadable,
      texts::kPreferencesUnreadable,
      texts::kDictionaryUnreadable,
      store->localized(desktop::texts::kShortcutTaken),
  };
  std::vector<std::string> shown;
  while (store->error() && shown.size() < 10) {
    shown.push_back(*store->error());
    store->dismissMessage();
  }
  EXPECT_EQ(shown, expected);
}

TEST_F(StartupTest, HeldStartUpMessagesComeUpInTurnWheneverTheBannerEmpties) {
  write("history-v2.json", kCorrupt);
  write("preferences.json", kCorrupt);
  write("dictionary.json", "{}");
  desktopState.shortcutTaken = true;
  auto store = makeStore();
  const std::string shortcut = store->localized(desktop::texts::kShortcutTaken);
  ASSERT_EQ(store->error(), std::string(texts::kHistoryUnreadable));
  std::vector<std::string> shown;
  QObject::connect(store.get(), &AppStore::errorChanged, [&] {
    if (store->error()) shown.push_back(*store->error());
  });

  // Cleared and replaced by a status in one step: the status stays in front.
  store->setError(std::nullopt);
  store->setStatus("Copied. Ready to paste.");
  QCoreApplication::processEvents();
  EXPECT_EQ(store->error(), std::nullopt);
  EXPECT_EQ(store->status(), "Copied. Ready to paste.");

  // The status cleared: the banner is empty and the next message comes up.
  store->setStatus(std::nullopt);
  EXPECT_TRUE(waitFor([&] { return store->error() == texts::kPreferencesUnreadable; }));
  // The error cleared by anyone.
  store->setError(std::nullopt);
  EXPECT_TRUE(waitFor([&] { return store->error() == texts::kDictionaryUnreadable; }));
  // Dismissed: at once.
  store->dismissMessage();
  EXPECT_EQ(store->error(), shortcut);
  // Nothing left to show.
  store->setError(std::nullopt);
  QCoreApplication::processEvents();
  EXPECT_EQ(store->error(), std::nullopt);

  const std::vector<std::string> expected = {texts::kPreferencesUnreadable,
                                             texts::kDictionaryUnreadable, shortcut};
  EXPECT_EQ(shown, expected) << "each held message once, in turn";
}

TEST_F(StartupTest, ASettingsChangeAnswersTheStartUpMessageAboutItsFile) {
  write("preferences.json", kCorrupt);
  write("dictionary.json", "{}");
  auto store = makeStore();
  ASSERT_EQ(store->error(), std::string(texts::kPreferencesUnreadable));
  // Setting the dictionary file aside drops its waiting message; the one in front stays.
  ASSERT_TRUE(store->addDictionaryEntry(DictionaryEntry::create("Orvallo", "")));
  EXPECT_EQ(store->status(), std::string(texts::kDictionarySetAside));
  EXPECT_EQ(store->error(), std::string(texts::kPreferencesUnreadable));
  AppPreferences p = store->preferences();
  p.keepHistory = false;
  store->setPreferences(p);
  EXPECT_EQ(store->status(), std::string(texts::kPreferencesSetAside));
  EXPECT_FALSE(store->error());
}

TEST_F(StartupTest, CopiesTheInterfaceLanguageToTheAppGroup) {
  write("preferences.json", preferencesFile());
  auto store = makeStore();
  EXPECT_EQ(savedLanguages, std::vector<InterfaceLanguage>{InterfaceLanguage::english});
}

TEST_F(StartupTest, FindsTheInstalledModels) {
  // A text model counts once its ready marker and its config are in place.
  const auto root = data / "Models";
  const auto textFolder =
      InferenceEngine(root, scripts.backends()).textModelDirectory(TextModel::compact);
  writeFile(textFolder / "config.json", "{}");
  writeFile(textFolder / "model.safetensors", "weights");
  installed_models::recordTextModel(root, TextModel::compact);
  // A speech model counts once its manifest names a folder with weights.
  writeFile(root / "models" / "whisper-small" / "model.safetensors", "weights");
  installed_models::recordSpeechModel(root, SpeechModel::balanced,
                                      root / "models" / "whisper-small");
  write("preferences.json", R"({"speechModel":"quality"})");
  auto store = makeStore();
  ASSERT_TRUE(waitFor([&] { return !store->installedText().empty(); }));
  EXPECT_EQ(store->installedText(), std::set<TextModel>{TextModel::compact});
  EXPECT_EQ(store->installedSpeech(), std::set<SpeechModel>{SpeechModel::balanced});
  EXPECT_FALSE(store->isReadyToDictate()) << "the chosen speech model is not installed";

  AppPreferences p = store->preferences();
  p.speechModel = SpeechModel::balanced;
  store->setPreferences(p);
  EXPECT_TRUE(store->isReadyToDictate());
  // A run that fails shows why and is idle again, so dictation is ready once more.
  store->fail(
      std::make_exception_ptr(OrvalloError("Choose and download an offline package first.")));
  EXPECT_EQ(store->error(), std::string("Choose and download an offline package first."));
  EXPECT_EQ(store->phase(), RecordingPhase::idle);
  EXPECT_TRUE(store->isReadyToDictate());
}

TEST(AppPageTest, StoredTextsRoundTrip) {
  std::vector<std::string> titles;
  for (AppPage page : allAppPages()) {
    titles.emplace_back(storedText(page));
    EXPECT_EQ(parseAppPage(storedText(page)), page);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Dictation", "History", "Dictionary",
                                              "Offline packages", "Settings"}));
  EXPECT_FALSE(parseAppPage("dictation"));
}

}  // namespace
}  // namespace orvallo::testing

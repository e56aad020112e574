// Settings, dictionary and history writes: what reaches the disk, what each failure says, and
// that a file the store could not read is never lost.
#include <gtest/gtest.h>

#include "app/store/store_texts.h"
#include "store_fixture.h"

namespace orvallo::testing {
namespace {

namespace texts = store_texts;

using Entries = std::vector<DictionaryEntry>;

// Shares the StoreTest fixture: the data folder, read, write, makeStore and enableSync used below
// come from it, and each test starts on an empty data folder.
class SettingsTest : public StoreTest {};

// setPreferences writes on every call, and the file holds exactly json::dump of the new value's
// toJson. The fixture records the interface language handed over at each save in savedLanguages.
TEST_F(SettingsTest, EveryPreferenceChangeIsWrittenAndReportsSyncOff) {
  auto store = makeStore();
  AppPreferences changed = store->preferences();
  changed.stopOnSilence = true;
  changed.interfaceLanguage = InterfaceLanguage::traditionalChinese;
  store->setPreferences(changed);
  EXPECT_EQ(read("preferences.json"), json::dump(changed.toJson()));
  // back() needs at least one recorded language; an empty list would make this call undefined
  // rather than a failed expectation.
  EXPECT_EQ(savedLanguages.back(), InterfaceLanguage::traditionalChinese);
  // Also when the change was not the sync switch.
  EXPECT_EQ(store->syncStatus(), texts::kSyncOffKept);
  EXPECT_FALSE(store->error());

  // Assigning the same value still writes (the file was removed meanwhile).
  std::filesystem::remove(data / "preferences.json");
  store->setPreferences(changed);
  // Because the file was deleted first, finding it again proves a second write happened even
  // though the value in memory did not change.
  EXPECT_EQ(read("preferences.json"), json::dump(changed.toJson()));
}

// enableSync flips iCloudSyncEnabled, but the status line stays the one set at start,
// kSyncOffAtStart, and does not move to a sync-on text.
TEST_F(SettingsTest, SwitchingSyncOnKeepsTheStatusLine) {
  auto store = makeStore();
  enableSync(*store);
  EXPECT_EQ(store->syncStatus(), texts::kSyncOffAtStart);
  EXPECT_TRUE(store->preferences().iCloudSyncEnabled);
}

// The version is stored as the bare text "1", not as a JSON object. A second store over the same
// folder reads it back and skips setup.
TEST_F(SettingsTest, SetupVersionIsABareInteger) {
  auto store = makeStore();
  store->saveSetupVersion(1, "setup-version.json");
  EXPECT_EQ(read("setup-version.json"), "1");
  auto again = makeStore();
  EXPECT_FALSE(again->showSetup());
}

// Adding an entry matches on the term, ignoring case. For example, adding "apple"/"Apfel" to
// {Orvallo, Apple, Parlanto} replaces Apple at index 1 and keeps three entries. Adding "Kiwi" to
// {KIWI, kiwi} replaces only KIWI at index 0. A term of spaces only is refused.
TEST_F(SettingsTest, DictionaryEdits) {
  const DictionaryEntry first = DictionaryEntry::create("Orvallo", "");
  const DictionaryEntry apple = DictionaryEntry::create("Apple", "APPLE");
  const DictionaryEntry last = DictionaryEntry::create("Parlanto", "");
  const DictionaryEntry upper = DictionaryEntry::create("KIWI", "1");
  const DictionaryEntry lower = DictionaryEntry::create("kiwi", "2");
  const DictionaryEntry newApple = DictionaryEntry::create("apple", "Apfel");
  const DictionaryEntry newKiwi = DictionaryEntry::create("Kiwi", "3");
  const DictionaryEntry empty = DictionaryEntry::create("  ", "x");

  struct Case {
    std::string name;
    Entries start;
    DictionaryEntry added;
    bool result;
    Entries expected;
  };
  const std::vector<Case> cases = {
      {"appended", {first}, last, true, {first, last}},
      {"replaced in place ignoring case",
       {first, apple, last},
       newApple,
       true,
       {first, newApple, last}},
      {"only the first of two case variants", {upper, lower}, newKiwi, true, {newKiwi, lower}},
      {"empty term refused", {first}, empty, false, {first}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder and store, so a case never sees files or memory left by the
    // one before.
    TempDir folder;
    writeFile(folder.path() / "dictionary.json", json::dump(DictionaryEntry::listToJson(c.start)));
    const std::string before = readFile(folder.path() / "dictionary.json");
    auto store = makeStore(folder.path());
    EXPECT_EQ(store->addDictionaryEntry(c.added), c.result);
    EXPECT_EQ(store->dictionary(), c.expected);
    // On success the file must equal the dump of the expected list, so the order on disk follows
    // the order in memory. On refusal the bytes stay exactly as they were before.
    if (c.result) {
      EXPECT_EQ(readFile(folder.path() / "dictionary.json"),
                json::dump(DictionaryEntry::listToJson(c.expected)));
    } else {
      EXPECT_EQ(readFile(folder.path() / "dictionary.json"), before);
    }
  }
}

// The file is deleted after the store has loaded it. The read at the next step only succeeds if
// removing an id that no entry has still rewrote the unchanged list.
TEST_F(SettingsTest, RemovingAnUnknownIdRewritesTheSameList) {
  const DictionaryEntry a = DictionaryEntry::create("A", "");
  const DictionaryEntry b = DictionaryEntry::create("B", "");
  write("dictionary.json", json::dump(DictionaryEntry::listToJson({a, b})));
  auto store = makeStore();
  std::filesystem::remove(data / "dictionary.json");
  store->removeDictionaryEntry(Uuid::random());
  EXPECT_EQ(read("dictionary.json"), json::dump(DictionaryEntry::listToJson({a, b})));
  store->removeDictionaryEntry(a.id);
  EXPECT_EQ(store->dictionary(), Entries{b});
  EXPECT_EQ(read("dictionary.json"), json::dump(DictionaryEntry::listToJson({b})));
}

// With no frequent languages the summary reads "Auto-detect". Duplicates are shown once, so
// {english, english, cantonese} becomes "English + Cantonese". Every caption follows
// interfaceLanguage as soon as setPreferences applies it.
TEST_F(SettingsTest, LanguageCaptions) {
  auto store = makeStore();
  AppPreferences p = store->preferences();
  EXPECT_EQ(store->spokenLanguagesSummary(), "Auto-detect");
  p.frequentLanguages = {SpeechLanguage::english, SpeechLanguage::english,
                         SpeechLanguage::cantonese};
  store->setPreferences(p);
  EXPECT_EQ(store->spokenLanguagesSummary(), "English + Cantonese");
  EXPECT_EQ(store->languageTitle(SpeechLanguage::german), "German");

  p.interfaceLanguage = InterfaceLanguage::traditionalChinese;
  store->setPreferences(p);
  EXPECT_EQ(store->spokenLanguagesSummary(), "英文 + 廣東話");
  EXPECT_EQ(store->languageTitle(SpeechLanguage::autoDetect), "自動偵測");
  p.interfaceLanguage = InterfaceLanguage::simplifiedChinese;
  store->setPreferences(p);
  EXPECT_EQ(store->languageTitle(SpeechLanguage::mandarin), "普通话");
  EXPECT_EQ(store->languageTitle(SpeechLanguage::german), "德语");
}

// --- history save ------------------------------------------------------------------------

class HistorySaveTest : public StoreTest {};

// The earlier history.json is a plain JSON array of transcripts. At the first save it becomes
// history-v2.json, which decodes to the store's ledger, and the old file is removed.
TEST_F(HistorySaveTest, ConvertsTheEarlierFileAtTheFirstSave) {
  const Transcript t = transcript("old");
  Json list = Json::array();
  list.push_back(t.toJson());
  write("history.json", json::dump(list));
  auto store = makeStore();
  EXPECT_TRUE(store->saveHistory());
  EXPECT_FALSE(exists("history.json"));
  EXPECT_EQ(HistoryLedger::decode(read("history-v2.json")), store->ledger());
  EXPECT_EQ(store->history(), std::vector<Transcript>{t});
}

// One commit emits historyChanged exactly once. It also updates the live history in memory and the
// ledger on disk together.
TEST_F(HistorySaveTest, ACommittedChangeIsSavedAndPublished) {
  auto store = makeStore();
  QSignalSpy historySignal(store.get(), &AppStore::historyChanged);
  const Transcript t = transcript("new");
  EXPECT_TRUE(store->commitHistoryChange({record(t)}));
  EXPECT_EQ(historySignal.count(), 1);
  EXPECT_EQ(store->history(), std::vector<Transcript>{t});
  EXPECT_EQ(HistoryLedger::decode(read("history-v2.json")).live(), std::vector<Transcript>{t});
}

// The ledger already holds "kept", so after the two commits below three records are live.
TEST_F(HistorySaveTest, AnEarlierFileThatCannotBeRemovedDoesNotFailTheSave) {
  write("history-v2.json", HistoryLedger({record(transcript("kept"))}).encode());
  // A folder with something in it cannot be removed as a file.
  writeFile(data / "history.json" / "inside", "x");
  auto store = makeStore();
  ASSERT_FALSE(store->historyLoadFailed());
  EXPECT_TRUE(store->commitHistoryChange({record(transcript("one"))}));
  // The save succeeds even though the old file could not be removed. The failure shows as a
  // status, not an error.
  EXPECT_EQ(store->status(), std::string(texts::kLegacyHistoryNotRemoved));
  EXPECT_FALSE(store->error());
  store->setStatus(std::nullopt);
  EXPECT_TRUE(store->commitHistoryChange({record(transcript("two"))}));
  // The status was cleared just before, so staying empty shows the failed removal is reported only
  // once per store.
  EXPECT_FALSE(store->status()) << "reported once";
  EXPECT_EQ(HistoryLedger::decode(read("history-v2.json")).live().size(), 3u);
}

// When history-v2.json cannot be decoded, the store makes no change to history. saveHistory fails
// silently, commits fail with kHistoryPaused and leave memory empty, and no sync run starts. The
// broken bytes stay on disk untouched.
TEST_F(HistorySaveTest, UnreadableHistoryPausesEveryChange) {
  write("history-v2.json", "{broken");
  auto store = makeStore();
  enableSync(*store);
  store->setError(std::nullopt);

  EXPECT_FALSE(store->saveHistory());
  EXPECT_FALSE(store->error()) << "the save itself says nothing";

  EXPECT_FALSE(store->commitHistoryChange({record(transcript("lost"))}));
  EXPECT_EQ(store->error(), std::string(texts::kHistoryPaused));
  EXPECT_TRUE(store->history().empty());
  EXPECT_TRUE(store->ledger().records().empty());

  store->syncNow();
  EXPECT_FALSE(store->isSyncing());
  EXPECT_EQ(read("history-v2.json"), "{broken");
  // Waiting lets the event loop run, so a sync request queued late would show up in
  // cloud->requests().
  QTest::qWait(50);
  EXPECT_TRUE(cloud->requests().empty());
}

// --- a preferences file another process replaces -------------------------------------
// The driver's `download` writes "preferences.json" while the window may be open.

class OutsideWriteTest : public StoreTest {
 protected:
  // As another process writes it: a new file renamed over the old one.
  void writeBehind(const std::string& bytes) {
    files::writeFileAtomically(data / "preferences.json", bytes);
  }
  // Decodes what is on disk now, so tests can compare it with the store's value instead of
  // comparing raw bytes.
  AppPreferences saved() { return AppPreferences::fromJsonText(read("preferences.json")); }
};

// waitFor polls until the watcher has delivered the replaced file. The file takes effect with one
// preferencesChanged signal, and its bytes stay as the other process wrote them.
TEST_F(OutsideWriteTest, TheStoreTakesTheNewFileIn) {
  auto store = makeStore();
  QSignalSpy changes(store.get(), &AppStore::preferencesChanged);
  AppPreferences outside = store->preferences();
  outside.mode = WritingMode::email;
  outside.speechModel = SpeechModel::compactMultilingual;
  writeBehind(json::dump(outside.toJson()));
  ASSERT_TRUE(waitFor([&] { return store->preferences() == outside; }));
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(read("preferences.json"), json::dump(outside.toJson())) << "taken in, not rewritten";
  EXPECT_FALSE(store->error());
}

// The store's change comes before it heard of the file: the write carries both changes, and
// where both changed the same key the store's later change stands.
TEST_F(OutsideWriteTest, AChangeBeforeTheStoreHeardOfTheFileKeepsBoth) {
  // Trace: outside sets speechModel, textModel and mode=formal. The page, still holding the old
  // value, sets stopOnSilence and mode=email. The result keeps outside's two models, the page's
  // stopOnSilence and email, because the page's change to the shared key mode came later.
  auto store = makeStore();
  AppPreferences page = store->preferences();  // what a page holds
  AppPreferences outside = store->preferences();
  outside.speechModel = SpeechModel::compactMultilingual;
  outside.textModel = TextModel::compact;
  outside.mode = WritingMode::formal;
  writeBehind(json::dump(outside.toJson()));
  page.stopOnSilence = !page.stopOnSilence;
  page.mode = WritingMode::email;
  store->setPreferences(page);

  AppPreferences both = outside;
  both.stopOnSilence = page.stopOnSilence;
  both.mode = WritingMode::email;
  EXPECT_EQ(saved(), both);
  EXPECT_EQ(store->preferences(), both);
  QTest::qWait(50);  // the watcher's late news changes nothing
  EXPECT_EQ(store->preferences(), both);
  EXPECT_EQ(saved(), both);
}

// A file that no longer decodes is not taken in; like one found at start-up, it is set aside
// at the next change and the current settings are saved.
TEST_F(OutsideWriteTest, AnUndecodableFileIsSetAsideAtTheNextChange) {
  // A valid file with keepHistory=false is written first, so the undecodable bytes replace a known
  // value. After 50 ms that value is still in memory.
  auto store = makeStore();
  AppPreferences before = store->preferences();
  before.keepHistory = false;
  store->setPreferences(before);
  writeBehind("{\"mode\":");
  QTest::qWait(50);
  EXPECT_EQ(store->preferences(), before);
  AppPreferences next = before;
  next.stopOnSilence = true;
  store->setPreferences(next);
  // The set-aside copy is named "preferences.json.unreadable-" followed by a suffix. It keeps the
  // undecodable bytes, while preferences.json now holds the new value.
  EXPECT_EQ(store->status(), texts::kPreferencesSetAside);
  EXPECT_EQ(saved(), next);
  std::vector<std::string> kept;
  for (const auto& [name, bytes] : snapshot(data))
    if (name.starts_with("preferences.json.unreadable-")) kept.push_back(bytes);
  EXPECT_EQ(kept, std::vector<std::string>{"{\"mode\":"});
}

// --- files the store could not read ------------------------------------------------------

class UnreadableFileTest : public StoreTest {};

// This runs for preferences and for the dictionary. At the first change, the unreadable file is
// moved aside under a name of its own, a per-file status explains it, and no error is set.
TEST_F(UnreadableFileTest, IsMovedAsideBeforeTheFirstWrite) {
  struct Case {
    std::string file;
    std::function<void(AppStore&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"preferences.json",
       [](AppStore& s) {
         AppPreferences p = s.preferences();
         p.keepHistory = false;
         s.setPreferences(p);
       },
       texts::kPreferencesSetAside},
      {"dictionary.json",
       [](AppStore& s) { s.addDictionaryEntry(DictionaryEntry::create("Orvallo", "")); },
       texts::kDictionarySetAside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir folder;
    writeFile(folder.path() / c.file, "{\"unfinished");
    auto store = makeStore(folder.path());
    c.change(*store);
    EXPECT_EQ(store->status(), c.message);
    EXPECT_FALSE(store->error());
    // The old bytes live on under a name of their own; the file holds the new value.
    std::vector<std::string> kept;
    for (const auto& [name, bytes] : snapshot(folder.path()))
      if (name.starts_with(c.file + ".unreadable-")) {
        kept.push_back(name);
        EXPECT_EQ(bytes, "{\"unfinished");
      }
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_NE(readFile(folder.path() / c.file), "{\"unfinished");

    // Only once: the next change simply writes.
    store->setStatus(std::nullopt);
    c.change(*store);
    EXPECT_FALSE(store->status());
    auto files = snapshot(folder.path());
    // The lock file is left out of the count. What remains must be exactly two files: the
    // rewritten one and its single set-aside copy, which shows the second change moved nothing
    // aside.
    files.erase(kPreferencesLockFile);
    EXPECT_EQ(files.size(), 2u);
  }
}

// When the unreadable file cannot be moved aside, each change still applies in memory. Its write
// is paused with a per-file error, and nothing in the folder changes. "{}" counts as an unreadable
// dictionary here, as the paused message shows.
TEST_F(UnreadableFileTest, PausesItsWritesWhenItCannotBeMoved) {
  write("preferences.json", "[1,");
  write("dictionary.json", "{}");
  ReadOnlyFolder readOnly(data);
  // Some environments cannot make a folder read-only; the test is skipped there, not failed.
  if (!readOnly.active()) GTEST_SKIP() << "cannot make a read-only folder here";
  const auto before = snapshot(data);
  auto store = makeStore();

  AppPreferences p = store->preferences();
  p.mode = WritingMode::formal;
  store->setPreferences(p);
  EXPECT_EQ(store->preferences().mode, WritingMode::formal);
  EXPECT_EQ(store->error(), std::string(texts::kPreferencesPaused));

  EXPECT_TRUE(store->addDictionaryEntry(DictionaryEntry::create("Orvallo", "")));
  EXPECT_EQ(store->dictionary().size(), 1u);
  EXPECT_EQ(store->error(), std::string(texts::kDictionaryPaused));
  EXPECT_EQ(snapshot(data), before);
}

// Every file here is readable, but no temporary file can be created in the folder. Each save fails
// with a message naming its file, while the new value stays in memory.
TEST_F(UnreadableFileTest, ReadOnlyDataFolderKeepsEveryFileAndSaysWhatFailed) {
  const std::string preferences = json::dump(AppPreferences().toJson());
  const std::string dictionary =
      json::dump(DictionaryEntry::listToJson({DictionaryEntry::create("A", "")}));
  const std::string ledger = HistoryLedger({record(transcript("kept"))}).encode();
  write("preferences.json", preferences);
  write("dictionary.json", dictionary);
  write("history-v2.json", ledger);
  write("setup-version.json", "0");
  ReadOnlyFolder readOnly(data);
  if (!readOnly.active()) GTEST_SKIP() << "cannot make a read-only folder here";
  const auto before = snapshot(data);
  auto store = makeStore();
  // The message is the prefix, then the text "Could not create a temporary file for", then the
  // quoted full path of the file, a colon and the refusal text of the read-only folder.
  const auto failure = [&](const std::string& prefix, const std::string& file) {
    return prefix + "Could not create a temporary file for \"" + (data / file).string() +
           "\": " + readOnly.refusal();
  };

  AppPreferences p = store->preferences();
  p.polishEnabled = false;
  store->setPreferences(p);
  EXPECT_FALSE(store->preferences().polishEnabled);
  EXPECT_EQ(store->error(), failure(texts::kSaveFailedPrefix, "preferences.json"));

  // The error is cleared before each step so that each expectation sees only the message of its
  // own write.
  store->setError(std::nullopt);
  EXPECT_TRUE(store->addDictionaryEntry(DictionaryEntry::create("B", "")));
  EXPECT_EQ(store->dictionary().size(), 2u);
  EXPECT_EQ(store->error(), failure(texts::kSaveFailedPrefix, "dictionary.json"));

  store->setError(std::nullopt);
  store->saveSetupVersion(1, "setup-version.json");
  EXPECT_EQ(store->error(), failure(texts::kSaveFailedPrefix, "setup-version.json"));

  store->setError(std::nullopt);
  const Transcript t = transcript("new");
  EXPECT_FALSE(store->commitHistoryChange({record(t)}));
  EXPECT_EQ(store->error(), failure(texts::kHistorySaveFailedPrefix, "history-v2.json"));
  // The commit returns false, yet both "kept" and "new" are in memory.
  EXPECT_EQ(store->history().size(), 2u) << "the change stays in memory";

  // A sync run starts only after the history was saved: none starts.
  enableSync(*store);
  store->setError(std::nullopt);
  store->syncNow();
  EXPECT_FALSE(store->isSyncing());
  EXPECT_EQ(store->error(), failure(texts::kHistorySaveFailedPrefix, "history-v2.json"));

  // After all of the failed writes, the folder is byte-for-byte what it was before the store
  // started.
  EXPECT_EQ(snapshot(data), before);
}

}  // namespace
}  // namespace orvallo::testing

// "preferences.json" shared with the driver's commands: the lock beside it, which each writer
// holds from its read to its rename, and the size beyond which the file is not read.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "app/store/store_texts.h"
#include "packages/language_model_match.h"
#include "platform/file_lock.h"
#include "platform/memory.h"
#include "store_fixture.h"

namespace orvallo::testing {
namespace {

namespace texts = store_texts;

constexpr uint64_t kLargeMachine = 16ull << 30;

class SharedPreferencesTest : public StoreTest {
 protected:
  SharedPreferencesTest() { memory::setPhysicalMemoryOverride(kLargeMachine); }
  ~SharedPreferencesTest() override { memory::setPhysicalMemoryOverride(std::nullopt); }

  // The file's preferences; none while it is absent or does not decode.
  std::optional<AppPreferences> saved() {
    try {
      return AppPreferences::fromJsonText(read("preferences.json"));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  files::FileLock holdLock() { return files::FileLock::wait(data / kPreferencesLockFile); }
  // The driver, with this test's data folder and machine.
  CommandResult orvallo(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), toolPath().string());
    return runCommand(arguments, {"XDG_DATA_HOME=" + temp.path().string(),
                                  "ORVALLO_MEMORY_BYTES=" + std::to_string(kLargeMachine)});
  }
  // Valid settings, padded with spaces to one byte past the limit: only the size is wrong.
  static std::string oversizedFile(const AppPreferences& preferences) {
    std::string bytes = json::dump(preferences.toJson());
    bytes.append(kPreferencesFileLimit + 1 - bytes.size(), ' ');
    return bytes;
  }
};

// The real `orvallo download` beside the store, 200 times: each time the window has chosen
// models that are not installed, the command puts the installed package in use while the
// window changes its writing mode every few milliseconds. Neither write may drop the other's
// change: the window never shows an older mode than its last, and in the end the file and the
// window hold both the package and that mode.
TEST_F(SharedPreferencesTest, TheDownloadCommandBesideTheWindowLosesNothingOfEither) {
  constexpr int kRounds = 200;
  const std::vector<SpeechLanguage> languages = AppPreferences().speechProfile().languages();
  const LanguageModelMatch light(OfflinePackage::light, languages, kLargeMachine, true);
  const LanguageModelMatch precision(OfflinePackage::precision, languages, kLargeMachine, true);
  ASSERT_FALSE(light.speech == precision.speech && light.text == precision.text);
  installSpeech(data / "Models", light.speech);
  installText(data / "Models", light.text);
  auto store = makeStore();

  const auto modes = allWritingModes();
  WritingMode last = store->preferences().mode;
  std::size_t nextMode = 0;
  const auto changeMode = [&] {
    AppPreferences p = store->preferences();
    do {
      p.mode = modes[nextMode++ % modes.size()];
    } while (p.mode == last);
    last = p.mode;
    store->setPreferences(p);
  };

  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    AppPreferences p = store->preferences();
    p.speechModel = precision.speech;
    p.textModel = precision.text;
    store->setPreferences(p);
    ASSERT_TRUE(waitFor([&] {
      const auto file = saved();
      return file && !light.isApplied(*file);
    }));

    std::future<CommandResult> command = std::async(std::launch::async, [&] {
      return orvallo({"download", "light"});
    });
    int changes = 0;
    while (command.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      changeMode();
      ++changes;
      QTest::qWait(2);
      ASSERT_EQ(store->preferences().mode, last)
          << "the window's change " << changes << " was undone";
    }
    const CommandResult result = command.get();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_NE(result.out.find("Everyday is now the package in use"), std::string::npos)
        << result.out;

    const bool both = waitFor([&] {
      const auto file = saved();
      return file && light.isApplied(*file) && file->mode == last && store->preferences() == *file;
    });
    ASSERT_TRUE(both) << "after " << changes << " changes in the window; the window's last mode "
                      << storedText(last) << ", the file: " << read("preferences.json")
                      << "; the window: " << json::dump(store->preferences().toJson());
  }
}

// While another process holds the lock, a change shows at once, is not written, and takes in
// what that process wrote; once the lock is free the file holds both.
TEST_F(SharedPreferencesTest, AChangeWaitsForTheLockAndKeepsWhatItsHolderWrote) {
  auto store = makeStore();
  AppPreferences p = store->preferences();
  p.keepHistory = false;
  store->setPreferences(p);
  const std::string before = read("preferences.json");

  std::optional<files::FileLock> held = holdLock();
  ASSERT_TRUE(held->held());
  p.mode = WritingMode::email;
  store->setPreferences(p);
  EXPECT_EQ(store->preferences().mode, WritingMode::email);
  QTest::qWait(100);
  EXPECT_EQ(read("preferences.json"), before) << "written while another process held the lock";
  // The holder writes, as `orvallo download` does, then lets go.
  AppPreferences theirs = AppPreferences::fromJsonText(before);
  theirs.speechModel = SpeechModel::compactMultilingual;
  files::writeFileAtomically(data / "preferences.json", json::dump(theirs.toJson()));
  held.reset();

  AppPreferences both = theirs;
  both.mode = WritingMode::email;
  ASSERT_TRUE(waitFor([&] { return saved() == both; })) << read("preferences.json");
  EXPECT_TRUE(waitFor([&] { return store->preferences() == both; }));
  EXPECT_FALSE(store->error());
}

// A change still waiting for the lock when the store ends is written then.
TEST_F(SharedPreferencesTest, AChangeStillWaitingWhenTheStoreEndsIsWritten) {
  auto store = makeStore();
  AppPreferences p = store->preferences();
  p.stopOnSilence = !p.stopOnSilence;
  p.mode = WritingMode::formal;
  std::optional<files::FileLock> held = holdLock();
  store->setPreferences(p);
  EXPECT_FALSE(saved());
  held.reset();
  store.reset();  // before the event loop could try again
  EXPECT_EQ(saved(), p);
}

// A settings file larger than the limit is not read: found at start-up or put behind the
// running store, it counts as unreadable, the store keeps its settings, and the next change
// sets it aside whole and saves them. The driver's commands do not read it either.
TEST_F(SharedPreferencesTest, AFileOverTheSizeLimitIsSetAsideUnread) {
  AppPreferences large;
  large.mode = WritingMode::formal;
  large.keepHistory = false;
  const std::string bytes = oversizedFile(large);
  for (const bool atStartUp : {true, false}) {
    SCOPED_TRACE(atStartUp ? "at start-up" : "replaced behind the store");
    TempDir folder;
    const auto file = folder.path() / "preferences.json";
    if (atStartUp) writeFile(file, bytes);
    auto store = makeStore(folder.path());
    const AppPreferences before = store->preferences();
    EXPECT_EQ(before, AppPreferences());
    if (!atStartUp) {
      files::writeFileAtomically(file, bytes);
      QTest::qWait(100);
    }
    EXPECT_EQ(store->preferences(), before);

    AppPreferences next = store->preferences();
    next.stopOnSilence = !next.stopOnSilence;
    store->setPreferences(next);
    EXPECT_EQ(store->status(), texts::kPreferencesSetAside);
    EXPECT_EQ(AppPreferences::fromJsonText(readFile(file)), next);
    std::vector<std::string> kept;
    for (const auto& [name, content] : snapshot(folder.path()))
      if (name.starts_with("preferences.json.unreadable-")) kept.push_back(content);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front(), bytes);
  }

  writeFile(data / "preferences.json", bytes);
  const CommandResult shown = orvallo({"preferences"});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.out.find("preferences.json is unreadable: File too large"), std::string::npos)
      << shown.out;
  EXPECT_EQ(read("preferences.json"), bytes);
}

}  // namespace
}  // namespace orvallo::testing

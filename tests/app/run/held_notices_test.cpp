// A start-up notice held behind another message never comes up in the middle of a run, nor
// over a message the run leaves; a run that ends with nothing to say brings it up.
#include "run_fixture.h"

#include "app/desktop/desktop_integration.h"
#include "app/store/run_texts.h"
#include "app/store/store_texts.h"

namespace orvallo::testing {
namespace {

TEST_F(RunTest, AHeldStartUpNoticeComesUpOnceARunLeavesTheBannerEmpty) {
  // An unreadable dictionary file is the notice in front; the taken shortcut is held behind it.
  writeFile(data / "dictionary.json", "{}");
  desk.shortcutTaken = true;
  const auto clip = temp.path() / "clip.wav";
  struct Case {
    const char* name;
    std::function<void()> run;
    // What the run leaves in the banner; the held notice waits behind it.
    std::optional<std::string> error;
    std::optional<std::string> status;
  };
  const std::vector<Case> cases = {
      {"a recording", [&] { record(); }, std::nullopt, std::nullopt},
      {"an imported clip",
       [&] {
         writeWav(clip, square(16000, 8000));
         store->transcribe(clip, false);
       },
       std::nullopt, std::nullopt},
      {"Refine",
       [&] {
         store->editText("text");
         store->polishAgain();
       },
       std::nullopt, std::nullopt},
      {"an imported clip too short to transcribe",
       [&] {
         writeWav(clip, square(4799, 8000));
         store->transcribe(clip, false);
       },
       run_texts::kTooShort, std::nullopt},
      {"a cancelled recording",
       [&] {
         ASSERT_TRUE(startRecording());
         store->cancelDictation();
       },
       std::nullopt, run_texts::kCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.reset();
    open();
    ASSERT_EQ(store->error(), std::string(store_texts::kDictionaryUnreadable));
    const std::string held = store->localized(desktop::texts::kShortcutTaken);
    int shownInRun = 0;
    int shown = 0;
    QObject::connect(store.get(), &AppStore::errorChanged, [&] {
      if (store->error() != held) return;
      ++shown;
      if (store->phase() != RecordingPhase::idle) ++shownInRun;
    });

    c.run();
    ASSERT_TRUE(settle()) << "the run did not start or end";
    EXPECT_EQ(shownInRun, 0) << "the notice came up in the middle of the run";
    if (!c.error && !c.status) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return store->error() == held; }, 5000))
          << "the run left the banner empty and the notice did not come up";
    } else {
      QCoreApplication::processEvents();
      EXPECT_EQ(store->error(), c.error);
      EXPECT_EQ(store->status(), c.status);
      // Dismissing what the run left brings the notice up.
      store->dismissMessage();
      EXPECT_EQ(store->error(), held);
    }
    EXPECT_EQ(shown, 1);
    store->dismissMessage();
    QCoreApplication::processEvents();
    EXPECT_EQ(store->error(), std::nullopt);
    EXPECT_EQ(shown, 1);
  }
}

}  // namespace
}  // namespace orvallo::testing

// A start-up notice held behind another message waits for the user to dismiss the banner: a
// run that clears or sets the error never brings it up in the middle of a dictation.
#include "run_fixture.h"

#include "app/desktop/desktop_integration.h"
#include "app/store/run_texts.h"
#include "app/store/store_texts.h"

namespace orvallo::testing {
namespace {

TEST_F(RunTest, AHeldStartUpNoticeWaitsForTheDismissalNotForARun) {
  // An unreadable dictionary file is the notice in front; the taken shortcut is held behind it.
  writeFile(data / "dictionary.json", "{}");
  desk.shortcutTaken = true;
  const auto clip = temp.path() / "clip.wav";
  struct Case {
    const char* name;
    std::function<void()> run;
    std::optional<std::string> error;  // what the run leaves
  };
  const std::vector<Case> cases = {
      {"a recording", [&] { record(); }, std::nullopt},
      {"an imported clip",
       [&] {
         writeWav(clip, square(16000, 8000));
         store->transcribe(clip, false);
       },
       std::nullopt},
      {"an imported clip too short to transcribe",
       [&] {
         writeWav(clip, square(4799, 8000));
         store->transcribe(clip, false);
       },
       run_texts::kTooShort},
      {"Refine",
       [&] {
         store->editText("text");
         store->polishAgain();
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.reset();
    open();
    ASSERT_EQ(store->error(), std::string(store_texts::kDictionaryUnreadable));
    const std::string held = store->localized(desktop::texts::kShortcutTaken);
    std::vector<std::string> shown;
    QObject::connect(store.get(), &AppStore::errorChanged, [&] {
      if (store->error()) shown.push_back(*store->error());
    });

    c.run();
    ASSERT_TRUE(settle()) << "the run did not start or end";
    EXPECT_EQ(store->error(), c.error);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), held), 0) << "the notice came up from a run";

    // Dismissing the banner (whatever it shows) brings it up, once.
    store->dismissMessage();
    EXPECT_EQ(store->error(), held);
    store->dismissMessage();
    EXPECT_EQ(store->error(), std::nullopt);
  }
}

}  // namespace
}  // namespace orvallo::testing

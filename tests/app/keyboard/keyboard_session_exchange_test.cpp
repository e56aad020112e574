// The voice-session files and their two rules, on a temporary container.
#include <gtest/gtest.h>

#include <chrono>

#include "app/keyboard/keyboard_error.h"
#include "app/keyboard/keyboard_session_exchange.h"
#include "support/fifo.h"
#include "support/test_paths.h"

namespace orvallo {
namespace {

KeyboardVoiceState liveState(Date now) {
  return {Uuid::random(),
          KeyboardVoicePhase::recording,
          now,
          Date{now.secondsSinceReferenceDate + 60},
          1.5,
          "Listening",
          std::nullopt};
}

Date at(double seconds) {
  return Date{seconds};
}

TEST(KeyboardVoiceState, IsLiveWhileFreshUnexpiredAndNotOff) {
  struct Case {
    const char* name;
    KeyboardVoicePhase phase;
    double updatedAt, expiresAt;
    bool live;
  } cases[] = {
      {"fresh", KeyboardVoicePhase::ready, 1000, 1100, true},
      {"off with fresh times", KeyboardVoicePhase::off, 1000, 1100, false},
      {"updated exactly 5 s ago", KeyboardVoicePhase::recording, 995, 1100, true},
      {"updated 5.001 s ago", KeyboardVoicePhase::recording, 994.999, 1100, false},
      {"updated in the future", KeyboardVoicePhase::recording, 1001, 1100, false},
      {"now equals expiresAt", KeyboardVoicePhase::result, 1000, 1000, false},
      {"expired", KeyboardVoicePhase::failed, 999, 999.5, false},
  };
  for (const Case& c : cases) {
    KeyboardVoiceState s = liveState(at(1000));
    s.phase = c.phase;
    s.updatedAt = at(c.updatedAt);
    s.expiresAt = at(c.expiresAt);
    EXPECT_EQ(s.isLive(at(1000)), c.live) << c.name;
  }
}

TEST(KeyboardVoiceCommand, IsValidForTenSecondsInItsLiveUnacknowledgedSession) {
  const KeyboardVoiceState state = liveState(at(1000));
  const auto command = [&](double createdAt) {
    return KeyboardVoiceCommand{Uuid::random(), state.sessionID, KeyboardVoiceCommand::Action::stop,
                                at(createdAt)};
  };
  EXPECT_TRUE(command(990).isValid(state, at(1000))) << "exactly 10 s old";
  EXPECT_FALSE(command(989.999).isValid(state, at(1000))) << "10.001 s old";
  EXPECT_FALSE(command(1000.5).isValid(state, at(1000))) << "from the future";

  KeyboardVoiceCommand other = command(999);
  other.sessionID = Uuid::random();
  EXPECT_FALSE(other.isValid(state, at(1000))) << "another session";

  const KeyboardVoiceCommand handled = command(999);
  KeyboardVoiceState acknowledged = state;
  acknowledged.acknowledgedCommand = handled.id;
  EXPECT_FALSE(handled.isValid(acknowledged, at(1000))) << "acknowledged";
  EXPECT_TRUE(handled.isValid(state, at(1000))) << "no acknowledgement blocks nothing";
  acknowledged.acknowledgedCommand = Uuid::random();
  EXPECT_TRUE(handled.isValid(acknowledged, at(1000))) << "another command acknowledged";

  KeyboardVoiceState off = state;
  off.phase = KeyboardVoicePhase::off;
  EXPECT_FALSE(command(999).isValid(off, at(1000))) << "session not live";

  const KeyboardVoiceCommand made =
      KeyboardVoiceCommand::make(state.sessionID, KeyboardVoiceCommand::Action::cancel, at(1000));
  EXPECT_EQ(made.createdAt, at(1000));
  EXPECT_NE(made.id, KeyboardVoiceCommand::make(state.sessionID, made.action, at(1000)).id);
}

class SessionFiles : public ::testing::Test {
 protected:
  std::filesystem::path file(std::string_view name) const { return container / name; }
  // Whether the named file reads as its record.
  bool reads(std::string_view name) const {
    if (name == "voice-session.json") return files.readSession().has_value();
    if (name == "voice-command.json") return files.readCommand().has_value();
    return files.readAccessCheck().has_value();
  }

  testing::TempDir dir;
  std::filesystem::path container = dir / "group.test";
  testing::ManualClock clock;
  KeyboardSessionExchange files{KeyboardExchange(container, clock)};
};

TEST_F(SessionFiles, RecordsRoundTripWithTheirFileFormats) {
  KeyboardVoiceState state = liveState(at(700000000));
  files.writeSession(state);
  Json stored = json::parse(testing::readFile(file("voice-session.json")));
  EXPECT_EQ(stored.dump(), Json({{"sessionID", state.sessionID.toString()},
                                 {"phase", "recording"},
                                 {"updatedAt", 700000000.0},
                                 {"expiresAt", 700000060.0},
                                 {"seconds", 1.5},
                                 {"message", "Listening"}})
                               .dump())
      << "no acknowledgedCommand key when there is none";
  EXPECT_EQ(files.readSession(), state);
  state.acknowledgedCommand = Uuid::random();
  state.phase = KeyboardVoicePhase::off;
  files.writeSession(state);
  EXPECT_EQ(files.readSession(), state);

  const KeyboardVoiceCommand command =
      KeyboardVoiceCommand::make(state.sessionID, KeyboardVoiceCommand::Action::endSession, at(5));
  files.writeCommand(command);
  stored = json::parse(testing::readFile(file("voice-command.json")));
  EXPECT_EQ(stored.at("action"), "endSession");
  EXPECT_EQ(stored.at("createdAt"), 5.0);
  EXPECT_EQ(files.readCommand(), command);

  files.writeAccessCheck(true);
  stored = json::parse(testing::readFile(file("keyboard-access.json")));
  EXPECT_EQ(
      stored.dump(),
      Json({{"checkedAt", clock.now().secondsSinceReferenceDate}, {"fullAccess", true}}).dump());
  EXPECT_EQ(files.readAccessCheck(), (KeyboardAccessCheck{clock.now(), true}));
}

// The JSON with one key changed (a null value removes it).
std::string with(Json object, const std::string& key, const Json& value) {
  if (value.is_null()) {
    object.erase(key);
  } else {
    object[key] = value;
  }
  return json::dump(object);
}

TEST_F(SessionFiles, UndecodableFilesReadAsNothingAndStay) {
  const std::string session = Uuid::random().toString();
  const Json good = {{"sessionID", session},
                     {"phase", "ready"},
                     {"updatedAt", 1.0},
                     {"expiresAt", 2.0},
                     {"seconds", 0},
                     {"message", ""},
                     {"acknowledgedCommand", nullptr},
                     {"other", "ignored"}};
  struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    bool reads;
  } cases[] = {
      {"null acknowledgement, extra key", "voice-session.json", json::dump(good), true},
      {"unknown phase", "voice-session.json", with(good, "phase", "paused"), false},
      {"missing message", "voice-session.json", with(good, "message", nullptr), false},
      {"seconds as text", "voice-session.json", with(good, "seconds", "1"), false},
      {"unknown action", "voice-command.json",
       json::dump(
           Json{{"id", session}, {"sessionID", session}, {"action", "pause"}, {"createdAt", 1.0}}),
       false},
      {"known action", "voice-command.json",
       json::dump(
           Json{{"id", session}, {"sessionID", session}, {"action", "start"}, {"createdAt", 1.0}}),
       true},
      {"fullAccess as a number", "keyboard-access.json",
       json::dump(Json{{"checkedAt", 1.0}, {"fullAccess", 1}}), false},
      {"not JSON", "keyboard-access.json", "{", false},
  };
  for (const Case& c : cases) {
    testing::writeFile(file(c.file), c.bytes);
    EXPECT_EQ(reads(c.file), c.reads) << c.name;
    EXPECT_EQ(testing::readFile(file(c.file)), c.bytes) << c.name;
  }
}

TEST_F(SessionFiles, AFifoReadsAsNothingWithoutWaitingForAWriter) {
  std::filesystem::create_directories(container);
  for (const char* name : {"voice-session.json", "voice-command.json", "keyboard-access.json"}) {
    SCOPED_TRACE(name);
    testing::Fifo fifo(file(name));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reads(name));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(fifo.releases(), 0) << "the reader waited on the FIFO";
  }
}

TEST_F(SessionFiles, FilesOf32768BytesOrMoreAreNeverDecoded) {
  const std::string record = json::dump(Json{{"checkedAt", 1.0}, {"fullAccess", false}});
  // JSON allows trailing white space, so the padded record stays valid.
  testing::writeFile(file("keyboard-access.json"),
                     record + std::string(32767 - record.size(), ' '));
  EXPECT_TRUE(files.readAccessCheck());
  testing::writeFile(file("keyboard-access.json"),
                     record + std::string(32768 - record.size(), ' '));
  EXPECT_FALSE(files.readAccessCheck());
  EXPECT_EQ(std::filesystem::file_size(file("keyboard-access.json")), 32768u);
}

TEST(SessionFilesWithoutContainer, ReadsGiveNothingAndWritesFailWithCodeTwo) {
  testing::ManualClock clock;
  const KeyboardSessionExchange none{KeyboardExchange(std::nullopt, clock)};
  EXPECT_FALSE(none.readSession());
  EXPECT_FALSE(none.readCommand());
  EXPECT_FALSE(none.readAccessCheck());
  const KeyboardVoiceState state = liveState(at(1));
  const auto expectCodeTwo = [](const auto& write) {
    try {
      write();
      ADD_FAILURE() << "no error";
    } catch (const KeyboardExchangeError& e) {
      EXPECT_EQ(e.domain(), "Orvallo");
      EXPECT_EQ(e.code(), 2);
      EXPECT_STREQ(e.what(),
                   "Keyboard sharing is unavailable. Enable Parlanto and Allow Full Access in "
                   "Settings → General → Keyboard → Keyboards.");
    }
  };
  expectCodeTwo([&] { none.writeSession(state); });
  expectCodeTwo([&] {
    none.writeCommand(
        KeyboardVoiceCommand::make(state.sessionID, KeyboardVoiceCommand::Action::start));
  });
  none.writeAccessCheck(true);  // silently nothing
}

}  // namespace
}  // namespace orvallo

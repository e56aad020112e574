#include "app/keyboard/keyboard_session_exchange.h"

#include <array>
#include <utility>

#include "app/keyboard/keyboard_error.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace orvallo {

namespace {

constexpr std::array<std::pair<KeyboardVoicePhase, std::string_view>, 6> kPhases{{
    {KeyboardVoicePhase::ready, "ready"},
    {KeyboardVoicePhase::recording, "recording"},
    {KeyboardVoicePhase::transcribing, "transcribing"},
    {KeyboardVoicePhase::result, "result"},
    {KeyboardVoicePhase::failed, "failed"},
    {KeyboardVoicePhase::off, "off"},
}};

using Action = KeyboardVoiceCommand::Action;
constexpr std::array<std::pair<Action, std::string_view>, 4> kActions{{
    {Action::start, "start"},
    {Action::stop, "stop"},
    {Action::cancel, "cancel"},
    {Action::endSession, "endSession"},
}};

double secondsBetween(Date from, Date to) {
  return to.secondsSinceReferenceDate - from.secondsSinceReferenceDate;
}

}  // namespace

std::string_view storedText(KeyboardVoicePhase phase) {
  for (const auto& [p, text] : kPhases) {
    if (p == phase) return text;
  }
  return {};
}

std::optional<KeyboardVoicePhase> parseKeyboardVoicePhase(std::string_view text) {
  for (const auto& [p, stored] : kPhases) {
    if (stored == text) return p;
  }
  return std::nullopt;
}

std::string_view storedText(Action action) {
  for (const auto& [a, text] : kActions) {
    if (a == action) return text;
  }
  return {};
}

std::optional<Action> parseKeyboardVoiceAction(std::string_view text) {
  for (const auto& [a, stored] : kActions) {
    if (stored == text) return a;
  }
  return std::nullopt;
}

bool KeyboardVoiceState::isLive(Date now) const {
  if (phase == KeyboardVoicePhase::off) return false;
  if (!(now < expiresAt)) return false;
  const double age = secondsBetween(updatedAt, now);
  return age >= 0 && age <= kLiveSeconds;
}

Json KeyboardVoiceState::toJson() const {
  Json object = Json::object();
  object["sessionID"] = json::encode(sessionID);
  object["phase"] = storedText(phase);
  object["updatedAt"] = json::encode(updatedAt);
  object["expiresAt"] = json::encode(expiresAt);
  object["seconds"] = seconds;
  object["message"] = message;
  if (acknowledgedCommand) object["acknowledgedCommand"] = json::encode(*acknowledgedCommand);
  return object;
}

KeyboardVoiceState KeyboardVoiceState::fromJson(const Json& value) {
  json::requireObject(value, "KeyboardVoiceState");
  KeyboardVoiceState state;
  state.sessionID = json::requireUuid(value, "sessionID");
  const std::optional<KeyboardVoicePhase> phase =
      parseKeyboardVoicePhase(json::requireString(value, "phase"));
  if (!phase) throw JsonDecodeError("\"phase\" is not a voice-session phase");
  state.phase = *phase;
  state.updatedAt = json::requireDate(value, "updatedAt");
  state.expiresAt = json::requireDate(value, "expiresAt");
  state.seconds = json::requireNumber(value, "seconds");
  state.message = json::requireString(value, "message");
  state.acknowledgedCommand = json::optionalUuid(value, "acknowledgedCommand");
  return state;
}

KeyboardVoiceCommand KeyboardVoiceCommand::make(Uuid sessionID, Action action, Date now) {
  return {Uuid::random(), sessionID, action, now};
}

bool KeyboardVoiceCommand::isValid(const KeyboardVoiceState& state, Date now) const {
  if (sessionID != state.sessionID) return false;
  if (state.acknowledgedCommand == id) return false;
  if (!state.isLive(now)) return false;
  const double age = secondsBetween(createdAt, now);
  return age >= 0 && age <= kValidSeconds;
}

Json KeyboardVoiceCommand::toJson() const {
  Json object = Json::object();
  object["id"] = json::encode(id);
  object["sessionID"] = json::encode(sessionID);
  object["action"] = storedText(action);
  object["createdAt"] = json::encode(createdAt);
  return object;
}

KeyboardVoiceCommand KeyboardVoiceCommand::fromJson(const Json& value) {
  json::requireObject(value, "KeyboardVoiceCommand");
  KeyboardVoiceCommand command;
  command.id = json::requireUuid(value, "id");
  command.sessionID = json::requireUuid(value, "sessionID");
  const std::optional<Action> action =
      parseKeyboardVoiceAction(json::requireString(value, "action"));
  if (!action) throw JsonDecodeError("\"action\" is not a voice command");
  command.action = *action;
  command.createdAt = json::requireDate(value, "createdAt");
  return command;
}

KeyboardAccessCheck KeyboardAccessCheck::make(bool fullAccess, Date now) {
  return {now, fullAccess};
}

Json KeyboardAccessCheck::toJson() const {
  Json object = Json::object();
  object["checkedAt"] = json::encode(checkedAt);
  object["fullAccess"] = fullAccess;
  return object;
}

KeyboardAccessCheck KeyboardAccessCheck::fromJson(const Json& value) {
  json::requireObject(value, "KeyboardAccessCheck");
  return {json::requireDate(value, "checkedAt"), json::requireBool(value, "fullAccess")};
}

std::optional<std::filesystem::path> KeyboardSessionExchange::path(
    std::string_view fileName) const {
  const std::optional<std::filesystem::path> pending = exchange_.pendingPath();
  if (!pending) return std::nullopt;
  return pending->parent_path() / fileName;
}

std::optional<Json> KeyboardSessionExchange::readJson(std::string_view fileName) const {
  const std::optional<std::filesystem::path> file = path(fileName);
  if (!file) return std::nullopt;
  // The bound refuses a large file before it is read: it caps what a foreign file costs.
  const files::ReadResult read = files::readFile(*file, kMaxFileBytes - 1);
  if (read.status != files::ReadStatus::ok) return std::nullopt;
  try {
    return json::parse(read.data);
  } catch (const JsonDecodeError&) {
    return std::nullopt;
  }
}

void KeyboardSessionExchange::writeJson(const Json& value, std::string_view fileName) const {
  const std::optional<std::filesystem::path> file = path(fileName);
  if (!file) throw KeyboardExchangeError::voiceSessionUnavailable();
  files::createDirectories(file->parent_path());
  files::writeFileAtomically(*file, json::dump(value));
}

std::optional<KeyboardVoiceState> KeyboardSessionExchange::readSession() const {
  return read<KeyboardVoiceState>(kSessionFile);
}

std::optional<KeyboardVoiceCommand> KeyboardSessionExchange::readCommand() const {
  return read<KeyboardVoiceCommand>(kCommandFile);
}

std::optional<KeyboardAccessCheck> KeyboardSessionExchange::readAccessCheck() const {
  return read<KeyboardAccessCheck>(kAccessFile);
}

void KeyboardSessionExchange::writeSession(const KeyboardVoiceState& state) const {
  write(state, kSessionFile);
}

void KeyboardSessionExchange::writeCommand(const KeyboardVoiceCommand& command) const {
  write(command, kCommandFile);
}

void KeyboardSessionExchange::writeAccessCheck(bool fullAccess) const noexcept {
  try {
    write(KeyboardAccessCheck::make(fullAccess, exchange_.clock().now()), kAccessFile);
  } catch (...) {
  }
}

}  // namespace orvallo

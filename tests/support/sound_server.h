// A PulseAudio server of a test's own, started and stopped by the test: its own runtime
// folder and home, a socket at a path known before the server runs (so a program can be
// pointed at a server that is not there yet), and one null sink ("orvallo_test_sink") whose
// monitor is remapped into inputs on demand: the way a headless machine gets a microphone.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace orvallo::testing {

class SoundServer {
 public:
  static constexpr const char* kSink = "orvallo_test_sink";

  // Everything lives below `folder`, which must exist; nothing runs yet.
  explicit SoundServer(std::filesystem::path folder);
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Why no server can be started here (a program is missing); empty when one can.
  static std::string unavailable();

  // "unix:<socket>", for PULSE_SERVER.
  std::string address() const;
  // Starts the server with the null sink and no input, and waits until it answers.
  bool start();
  // Ends the server and waits for it; its socket is gone afterwards.
  void stop();
  bool running() const { return pid_ > 0; }
  // Stops the server's process (SIGSTOP) and lets it go on (SIGCONT): a hung server, whose
  // socket still accepts connections but never answers.
  bool suspend();
  bool resume();

  // An input named `name` recording the sink's monitor, made the default input.
  bool addInput(const std::string& name);
  bool removeInput(const std::string& name);

  CommandResult pactl(const std::vector<std::string>& arguments) const;

 private:
  std::vector<std::string> environment() const;

  std::filesystem::path folder_;
  std::filesystem::path socket_;
  pid_t pid_ = -1;
};

}  // namespace orvallo::testing

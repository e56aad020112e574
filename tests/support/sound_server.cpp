#include "support/sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace orvallo::testing {

namespace {

const char* const kPulseAudio = "/usr/bin/pulseaudio";
const char* const kPactl = "/usr/bin/pactl";
const char* const kPaplay = "/usr/bin/paplay";

}  // namespace

SoundServer::SoundServer(std::filesystem::path folder)
    : folder_(std::move(folder)), socket_(folder_ / "runtime" / "native") {
  std::filesystem::create_directories(folder_ / "runtime");
  std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
}

SoundServer::~SoundServer() {
  stop();
}

std::string SoundServer::unavailable() {
  for (const char* program : {kPulseAudio, kPactl, kPaplay}) {
    if (!std::filesystem::exists(program)) return std::string(program) + " is missing";
  }
  return {};
}

std::string SoundServer::address() const {
  return "unix:" + socket_.string();
}

std::vector<std::string> SoundServer::environment() const {
  return {"HOME=" + folder_.string(), "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
          "XDG_CONFIG_HOME=" + (folder_ / "config").string(), "PULSE_SERVER=" + address()};
}

bool SoundServer::start() {
  if (running()) return true;
  const std::vector<std::string> argv = {
      kPulseAudio,
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--disallow-exit",
      "-n",
      "--log-target=file:" + (folder_ / "pulse.log").string(),
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string(),
      std::string("--load=module-null-sink sink_name=") + kSink,
  };
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings = childEnvironment(environment());
  std::vector<char*> env;
  for (auto& e : envStrings) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return false;
  }
  for (int i = 0; i < 200; ++i) {
    if (std::filesystem::exists(socket_) && pactl({"info"}).exitCode == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  stop();
  return false;
}

void SoundServer::stop() {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  ::kill(pid_, SIGCONT);  // a suspended server ends too
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  std::error_code ec;
  std::filesystem::remove(socket_, ec);
}

bool SoundServer::suspend() {
  if (!running() || ::kill(pid_, SIGSTOP) != 0) return false;
  // Stopped once /proc shows it so ("T"), after the field that ends with the name's ')'.
  const std::filesystem::path stat = "/proc/" + std::to_string(pid_) + "/stat";
  for (int i = 0; i < 200; ++i) {
    const std::string line = readFile(stat);
    const size_t end = line.rfind(')');
    if (end != std::string::npos && line.compare(end, 3, ") T") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool SoundServer::resume() {
  return running() && ::kill(pid_, SIGCONT) == 0;
}

bool SoundServer::addInput(const std::string& name) {
  return pactl({"load-module", "module-remap-source", std::string("master=") + kSink + ".monitor",
                "source_name=" + name})
                 .exitCode == 0 &&
         pactl({"set-default-source", name}).exitCode == 0;
}

bool SoundServer::removeInput(const std::string& name) {
  // The module that made the input is the one whose arguments name it.
  const CommandResult modules = pactl({"list", "short", "modules"});
  for (size_t at = 0; at < modules.out.size();) {
    const size_t end = modules.out.find('\n', at);
    const std::string line = modules.out.substr(at, end - at);
    at = end == std::string::npos ? modules.out.size() : end + 1;
    if (line.find("source_name=" + name) == std::string::npos) continue;
    return pactl({"unload-module", line.substr(0, line.find('\t'))}).exitCode == 0;
  }
  return false;
}

CommandResult SoundServer::pactl(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {kPactl};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runCommand(argv, environment());
}

}  // namespace orvallo::testing

// orvallo download light|precision [--hub URL]: downloads the models the package means for
// the saved languages into the application's models folder, with a progress bar, from the
// hub given, else the mirror HF_ENDPOINT names, else the model hub. Ctrl+C pauses; running
// the command again resumes where it stopped. When the chosen package is not installed, the
// one downloaded becomes the package in use.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "command.h"
#include "dictation_settings.h"
#include "model/app_preferences.h"
#include "package_choice.h"
#include "packages/installed_models.h"
#include "packages/language_model_match.h"
#include "packages/model_hub_client.h"
#include "packages/offline_package.h"
#include "packages/offline_package_downloader.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/memory.h"

namespace {

using namespace orvallo;

std::string megabytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// One line on standard error, redrawn in place on a terminal and printed now and then
// (and whenever its kind changes) otherwise.
class ProgressBar {
 public:
  // `hub`: the address downloaded from and where it came from, named by every retry line.
  explicit ProgressBar(std::string hub)
      : terminal_(::isatty(STDERR_FILENO) == 1), hub_(std::move(hub)) {}

  void show(const DownloadProgress& p) {
    std::lock_guard lock(mutex_);
    std::string kind;
    std::string line;
    if (p.retryInSeconds || p.verifying || p.totalBytes <= 0) pauseRate();
    if (p.retryInSeconds) {
      kind = "retry";
      line = "Connection problem with " + hub_ + "; retrying in " +
             std::to_string(*p.retryInSeconds) + " s";
    } else if (p.verifying) {
      kind = "verify";
      line = "Verifying files " + percent(p);
    } else if (p.totalBytes > 0) {
      kind = "download";
      const int filled = static_cast<int>(std::floor(p.fraction() * 30));
      line = "[" + std::string(filled, '#') + std::string(30 - filled, '-') + "] " + percent(p) +
             "  " + megabytes(p.completedBytes) + " of " + megabytes(p.totalBytes) + "  " +
             megabytes(static_cast<int64_t>(rate(p))) + "/s";
    } else {
      kind = "prepare";
      line = "Preparing";
    }
    const auto now = std::chrono::steady_clock::now();
    const auto interval = terminal_ ? std::chrono::milliseconds(100) : std::chrono::seconds(2);
    if (kind == lastKind_ && now - lastDraw_ < interval && !p.retryInSeconds) return;
    lastKind_ = kind;
    lastDraw_ = now;
    if (terminal_) {
      std::cerr << "\r" << line << "\x1b[K" << std::flush;
      drawn_ = true;
    } else {
      std::cerr << line << "\n";
    }
  }

  void end() {
    std::lock_guard lock(mutex_);
    if (drawn_) std::cerr << "\n";
    drawn_ = false;
  }

 private:
  // The speed of the transfers themselves, over the last one to two seconds of them. Only
  // the time from one download report to the next counts: the time spent verifying a file,
  // preparing or waiting to retry does not, as a pipe gets its lines mostly at such moments
  // (a file's start, the end), and a fast download's bytes arrive between them. The
  // downloaders' own figure covers only the moment of each report, which at a file's start
  // is none.
  double rate(const DownloadProgress& p) {
    const auto now = std::chrono::steady_clock::now();
    if (lastTransfer_ && p.completedBytes >= lastBytes_) {
      current_.bytes += static_cast<double>(p.completedBytes - lastBytes_);
      current_.seconds += std::chrono::duration<double>(now - *lastTransfer_).count();
      if (current_.seconds >= 1.0) {
        previous_ = current_;
        current_ = {};
      }
    }
    lastTransfer_ = now;
    lastBytes_ = p.completedBytes;
    const double seconds = previous_.seconds + current_.seconds;
    return seconds > 0 ? (previous_.bytes + current_.bytes) / seconds : 0;
  }

  // Ends the stretch of transfer a rate() call continues.
  void pauseRate() { lastTransfer_.reset(); }

  static std::string percent(const DownloadProgress& p) {
    return std::to_string(static_cast<int>(std::floor(p.fraction() * 100))) + "%";
  }

  bool terminal_;
  std::string hub_;
  std::mutex mutex_;
  std::string lastKind_;
  std::chrono::steady_clock::time_point lastDraw_{};
  bool drawn_ = false;
  struct Stretch {
    double bytes = 0;
    double seconds = 0;
  };
  std::optional<std::chrono::steady_clock::time_point> lastTransfer_;
  int64_t lastBytes_ = 0;
  Stretch previous_;  // the last stretch of a second or more
  Stretch current_;
};

// Turns Ctrl+C (and SIGTERM) into a stop request. The handler only writes a byte to a pipe
// (other libraries' threads may receive the signal); a thread of our own reads it and asks
// the download to stop.
class InterruptWatcher {
 public:
  InterruptWatcher() {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    writeEnd = pipe_[1];
    struct sigaction action {};
    action.sa_handler = [](int) {
      const char byte = 1;
      (void)!::write(writeEnd, &byte, 1);
    };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previousInt_);
    ::sigaction(SIGTERM, &action, &previousTerm_);
    thread_ = std::thread([this] {
      char byte = 0;
      // A 1 means a signal arrived, a 0 that the watcher is done.
      while (::read(pipe_[0], &byte, 1) == 1 && byte == 1) stop_.request_stop();
    });
  }
  ~InterruptWatcher() {
    ::sigaction(SIGINT, &previousInt_, nullptr);
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    const char done = 0;
    (void)!::write(pipe_[1], &done, 1);
    thread_.join();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  std::stop_token token() const { return stop_.get_token(); }

 private:
  static inline int writeEnd = -1;
  int pipe_[2] = {-1, -1};
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
  std::stop_source stop_;
  std::thread thread_;
};

// "preferences.json" with the two model keys set in place (added at the end when missing);
// every other key, known or not, keeps its value and its place.
std::string withModels(const tool::SavedPreferences& saved, const LanguageModelMatch& match) {
  Json document = saved.document ? *saved.document : saved.preferences.toJson();
  document["speechModel"] = orvallo::toJson(match.speech);
  document["textModel"] = orvallo::toJson(match.text);
  return json::dump(document);
}

// Like the window's "Use this package": the package just installed becomes the one in use
// when the chosen one is not installed. The file is read again just before it is written, as
// the window may have changed a setting during the download, and the window's lock is held
// from that read to the rename, so that a setting it saves meanwhile waits and then joins this
// write. Says what it did; 1 when the preferences could not take the package.
int useWhenChosenMissing(OfflinePackage package, const LanguageModelMatch& match,
                         const std::filesystem::path& root) {
  const files::FileLock lock = tool::lockSavedPreferences();
  const tool::SavedPreferences saved = tool::readSavedPreferences();
  const AppPreferences& preferences = saved.preferences;
  if (match.isApplied(preferences)) return 0;
  const auto chosen = tool::chosenPackage(preferences, memory::physicalMemoryBytes());
  const std::string chosenName = chosen ? "the " + std::string(title(*chosen)) + " package"
                                        : std::string(orvallo::title(preferences.speechModel));
  if (tool::isChosenPackageInstalled(preferences, root)) {
    std::cout << "The package in use stays " << chosenName
              << "; switch packages on the window's Offline packages page.\n";
    return 0;
  }
  if (saved.unusable) {
    std::cerr << title(package) << " is not put in use: " << saved.file.string()
              << " cannot be used. Choose the package on the window's Offline packages page.\n";
    return 1;
  }
  try {
    files::createDirectories(saved.file.parent_path());
    files::writeFileAtomically(saved.file, withModels(saved, match));
  } catch (const std::exception& e) {
    std::cerr << title(package) << " is not put in use: " << e.what() << "\n";
    return 1;
  }
  std::cout << title(package) << " is now the package in use (" << chosenName
            << ", chosen before, is not installed).\n";
  return 0;
}

int run(const tool::Args& args) {
  if (args.positional.size() != 1 || !parseOfflinePackage(args.positional[0])) {
    std::cerr << "usage: orvallo download light|precision [--hub URL]\n";
    return 2;
  }
  const OfflinePackage package = *parseOfflinePackage(args.positional[0]);
  if (!isSupported(package)) {
    std::cerr << "This machine has too little memory for the " << title(package) << " package.\n";
    return 1;
  }
  // --hub wins over a mirror named by HF_ENDPOINT, which wins over the model hub. A failure
  // names the address and where it came from: a wrong one is then found at the first line.
  const auto given = args.option("hub");
  const std::string hub = given ? hubBaseWithSlash(*given) : configuredHubBase();
  const char* mirror = std::getenv(kHubEndpointVariable);
  const std::string hubOrigin = given                    ? "--hub"
                                : mirror && *mirror != 0 ? kHubEndpointVariable
                                                         : "the default hub";
  const std::string where = hub + " (" + hubOrigin + ")";

  const tool::SavedPreferences saved = tool::readSavedPreferencesNoted();
  const LanguageModelMatch match(package, saved.preferences.speechProfile().languages(),
                                 memory::physicalMemoryBytes(), true);
  const auto root = installed_models::defaultModelsRoot();
  std::optional<SpeechModel> speech = match.speech;
  std::optional<TextModel> text = match.text;
  if (installed_models::isSpeechInstalled(root, match.speech)) speech.reset();
  if (installed_models::isTextInstalled(root, match.text)) text.reset();
  std::cout << title(package) << ": " << orvallo::title(match.speech) << " + "
            << orvallo::title(match.text) << "\n";
  if (!speech && !text) {
    std::cout << "Already installed in " << root.string() << "\n";
    return useWhenChosenMissing(package, match, root);
  }

  OfflinePackageDownloader::Options options;
  options.hubBase = hub;
  const OfflinePackageDownloader downloader(root, options);
  ProgressBar bar(where);
  InterruptWatcher interrupt;
  try {
    const auto folder = downloader.download(
        speech, text, [&bar](const DownloadProgress& p) { bar.show(p); }, interrupt.token());
    bar.end();
    if (speech && folder) installed_models::recordSpeechModel(root, *speech, *folder);
    if (text) installed_models::recordTextModel(root, *text);
  } catch (const Cancelled&) {
    bar.end();
    std::cerr << "Paused. Run the same command again to resume.\n";
    return 130;
  } catch (const std::exception& e) {
    bar.end();
    std::cerr << "The download from " << where << " failed: " << e.what() << "\n";
    return 1;
  }
  std::cout << "Installed in " << root.string() << "\n";
  return useWhenChosenMissing(package, match, root);
}

const tool::Command command{"download",
                            "light|precision [--hub URL]",
                            "download an offline package's models (Ctrl+C pauses; run again "
                            "to resume)",
                            run,
                            {"hub"}};

}  // namespace

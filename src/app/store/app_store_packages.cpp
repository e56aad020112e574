// AppStore: package choice, downloads with progress and pause, switching and removing.
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "app/store/app_store.h"
#include "app/store/edit_and_package_texts.h"
#include "model/interface_format.h"
#include "model/speech_profile.h"
#include "packages/model_download_error.h"
#include "packages/model_hub_client.h"
#include "packages/url_error.h"
#include "platform/errors.h"
#include "platform/memory.h"

namespace orvallo {

namespace texts = store_texts;

namespace {

// One line for standard error naming the hub and what kind of failure ended a download, so
// that a full disk, a missing file on the hub (or a mirror) and a damaged file can be told
// apart; the user sees the fixed message only.
std::string downloadFailureLine(const std::exception_ptr& error, const std::string& hub) {
  std::ostringstream line;
  line << "orvallo: offline package download";
  if (!hub.empty()) line << " from " << hub;
  line << " failed: ";
  try {
    std::rethrow_exception(error);
  } catch (const ModelDownloadError& e) {
    switch (e.kind()) {
      case ModelDownloadError::Kind::http:
        line << "HTTP status " << e.status();
        break;
      case ModelDownloadError::Kind::invalidRange:
        line << "bad resume range";
        break;
      case ModelDownloadError::Kind::invalidSize:
        line << "wrong size";
        break;
      case ModelDownloadError::Kind::invalidMetadata:
        line << "bad metadata";
        break;
      case ModelDownloadError::Kind::integrity:
        line << "digest mismatch";
        break;
      case ModelDownloadError::Kind::backgroundTransferFailed:
        line << "background transfer failed";
        break;
    }
    line << " (" << e.what() << ")";
  } catch (const FileError& e) {
    line << (e.code() == std::errc::no_space_on_device ? "disk full" : "file error") << " ("
         << e.what() << ")";
  } catch (const std::filesystem::filesystem_error& e) {
    line << (e.code() == std::errc::no_space_on_device ? "disk full" : "file error") << " ("
         << e.what() << ")";
  } catch (const UrlError& e) {
    line << "network error (" << e.what() << ")";
  } catch (const std::exception& e) {
    line << "error (" << e.what() << ")";
  } catch (...) {
    line << "unknown error";
  }
  return line.str();
}

}  // namespace

std::string AppStore::downloadFailureMessage(const std::exception_ptr& error) const {
  // The address and the cause are shown as they are: they are what a wrong mirror or a
  // missing file is found by.
  const std::string cause = describe(error);
  const std::string& hub = engine_->hubBase();
  if (hub.empty()) return formatInterfaceText(localized(texts::kDownloadFailed), {cause});
  // Where the address came from, as the driver names it: the variable when it names this
  // mirror, else the default hub; nothing for an address given to the engine some other way.
  std::string where = hub;
  const char* mirror = std::getenv(kHubEndpointVariable);
  if (mirror != nullptr && *mirror != 0 && hubBaseWithSlash(mirror) == hub) {
    where += std::string(" (") + kHubEndpointVariable + ")";
  } else if (hub == kDefaultHubBase) {
    where += " (" + localized(texts::kTheDefaultHub) + ")";
  }
  return formatInterfaceText(localized(texts::kDownloadFailedFrom), {where, cause});
}

LanguageModelMatch AppStore::packageMatch(OfflinePackage package) const {
  // The frequent languages, else the one chosen language; the profile drops "auto" and
  // repeats and keeps three. Every runtime here runs the Qwen3-ASR model.
  return LanguageModelMatch(package, preferences_.speechProfile().languages(),
                            memory::physicalMemoryBytes(), true);
}

bool AppStore::speechModelUpgradeAvailable() const {
  if (preferences_.speechModel == SpeechModel::qwenSpeech) return false;
  return packageMatch(OfflinePackage::light).speech == SpeechModel::qwenSpeech;
}

bool AppStore::isPackageInstalled(OfflinePackage package) const {
  const LanguageModelMatch match = packageMatch(package);
  return installedSpeech_.contains(match.speech) && installedText_.contains(match.text);
}

bool AppStore::isSelectedPackageInstalled() const {
  return installedSpeech_.contains(preferences_.speechModel) &&
         installedText_.contains(preferences_.textModel);
}

void AppStore::choosePackage(OfflinePackage package) {
  if (downloadLabel_) return;
  if (phase_ != RecordingPhase::idle) return;
  if (!isSupported(package)) {
    setError(std::string(texts::kNeedsMoreMemory));
    return;
  }
  if (isPackageInstalled(package)) {
    switchPackage(package);
    return;
  }
  startPackageDownload(package, packageMatch(package));
}

void AppStore::switchPackage(OfflinePackage package) {
  if (!isPackageInstalled(package) || phase_ != RecordingPhase::idle || downloadLabel_) return;
  const LanguageModelMatch match = packageMatch(package);
  setDownloadLabel(std::string(texts::kSwitchingPackage));
  startTask([this, match](const TaskHandle& task) {
    await(engine_->unloadAll(), [this, match, task](app::Outcome<void>) {
      // Applied only when the languages it was chosen for are still the user's; otherwise
      // the user is asked to choose again rather than told it is ready.
      if (preferences_.speechProfile().languages() == match.languages) {
        setPreferences(match.apply(preferences_));
        setStatus(std::string(texts::kPackageReady));
      } else {
        setStatus(std::string(texts::kSwitchLanguagesChanged));
      }
      setDownloadLabel(std::nullopt);
      task->finish();
    });
  });
}

void AppStore::startPackageDownload(OfflinePackage package, LanguageModelMatch match) {
  const Uuid generation = Uuid::random();
  downloadGeneration_ = generation;
  setDownloadingPackage(package);
  setDownloadLabel(std::string(texts::kPreparingDownload));
  setDownloadProgress(0);
  setDownloadMetrics(DownloadProgress());
  setDownloadUpdatedAt(clock_->now());
  downloadFailure_.reset();
  setError(std::nullopt);
  setStatus(std::nullopt);
  // A new download replaces the handle; an earlier one is not cancelled.
  downloadTask_ = startTask([this, match, generation](const TaskHandle& task) {
    // Reports arrive on the download's thread: each is posted to this thread with the run's
    // generation and nothing else happens there.
    DownloadProgressCallback progress = [calls = queuedCalls_, this,
                                         generation](const DownloadProgress& report) {
      calls->post([this, report, generation] { receiveDownloadProgress(report, generation); });
    };
    await(engine_->install(match.speech, match.text, std::move(progress), task->stopToken()),
          [this, match, task](app::Outcome<void> outcome) {
            if (outcome.error) {
              packageDownloadFailed(task, outcome.error);
              return;
            }
            // From here on, late reports of this run are dropped.
            downloadGeneration_ = Uuid::random();
            setDownloadProgress(1);
            DownloadProgress metrics = downloadMetrics_;
            metrics.completedBytes = metrics.totalBytes;
            metrics.bytesPerSecond = 0;
            setDownloadMetrics(metrics);
            refreshInstalledModels([this, match, task] { packageInstalled(task, match); });
          });
  });
}

void AppStore::packageInstalled(const TaskHandle& task, const LanguageModelMatch& match) {
  if (task->isCancelled()) {
    packageDownloadFailed(task, std::make_exception_ptr(Cancelled()));
    return;
  }
  if (!installedSpeech_.contains(match.speech) || !installedText_.contains(match.text)) {
    packageDownloadFailed(task, std::make_exception_ptr(std::runtime_error(
                                    "the downloaded models do not count as installed")));
    return;
  }
  if (preferences_.speechProfile().languages() != match.languages) {
    setStatus(std::string(texts::kDownloadSavedLanguagesChanged));
    finishPackageDownload();
    task->finish();
    return;
  }
  setPreferences(match.apply(preferences_));
  setDownloadProgress(1);
  setStatus(std::string(texts::kPackageReady));
  endPackageDownload(task);
}

void AppStore::packageDownloadFailed(const TaskHandle& task, const std::exception_ptr& error) {
  if (isCancellation(error)) {
    setStatus(std::string(texts::kDownloadPaused));
  } else {
    // The message names the address, where it came from and the cause; standard error also
    // gets the kind of failure.
    downloadFailure_ = downloadFailureMessage(error);
    setError(downloadFailure_);
    std::cerr << downloadFailureLine(error, engine_->hubBase()) << std::endl;
  }
  endPackageDownload(task);
}

void AppStore::endPackageDownload(const TaskHandle& task) {
  await(engine_->unloadAll(), [this, task](app::Outcome<void>) {
    refreshInstalledModels([this, task] {
      finishPackageDownload();
      task->finish();
    });
  });
}

void AppStore::finishPackageDownload() {
  downloadGeneration_ = Uuid::random();
  setDownloadLabel(std::nullopt);
  setDownloadingPackage(std::nullopt);
}

void AppStore::applyDownloadProgress(const DownloadProgress& progress, Uuid generation) {
  queuedCalls_->post(
      [this, progress, generation] { receiveDownloadProgress(progress, generation); });
}

void AppStore::receiveDownloadProgress(const DownloadProgress& progress, Uuid generation) {
  if (downloadGeneration_ != generation) return;
  setDownloadMetrics(progress);
  setDownloadUpdatedAt(clock_->now());
  setDownloadProgress(progress.fraction());
  if (progress.retryInSeconds) {
    setDownloadLabel(std::string(texts::kWaitingToReconnect));
  } else if (progress.verifying) {
    setDownloadLabel(std::string(texts::kCheckingFiles));
  } else if (progress.totalBytes > 0) {
    setDownloadLabel(std::string(texts::kDownloading));
  } else {
    setDownloadLabel(std::string(texts::kPreparingDownload));
  }
}

void AppStore::pauseDownload() {
  if (downloadTask_) downloadTask_->cancel();
}

void AppStore::removeDownloads() {
  if (phase_ != RecordingPhase::idle || downloadLabel_) return;
  setDownloadLabel(std::string(texts::kRemovingDownloads));
  startTask([this](const TaskHandle& task) {
    await(engine_->removeAllModels(), [this, task](app::Outcome<void> outcome) {
      if (outcome.error) {
        fail(outcome.error);
        setDownloadLabel(std::nullopt);
        task->finish();
        return;
      }
      refreshInstalledModels([this, task] {
        setDownloadLabel(std::nullopt);
        task->finish();
      });
    });
  });
}

}  // namespace orvallo

// The fetch phase of OfflinePackageDownloader: verify or fetch each asset, then place it.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "packages/download_retry.h"
#include "packages/file_digest.h"
#include "packages/model_download_error.h"
#include "packages/offline_package_downloader.h"
#include "packages/resumable_model_download.h"
#include "platform/errors.h"

namespace orvallo {

namespace {

int64_t fileSizeOrZero(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

void createFolders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw FileError(ec, folder, "Could not create the folder");
}

bool isModelDownloadError(const std::exception_ptr& error, ModelDownloadError::Kind a,
                          ModelDownloadError::Kind b) {
  try {
    std::rethrow_exception(error);
  } catch (const ModelDownloadError& e) {
    return e.kind() == a || e.kind() == b;
  } catch (...) {
    return false;
  }
}

// Moves the verified file into place. A file already there is replaced; a folder never is.
void place(const std::filesystem::path& partial, const std::filesystem::path& finished) {
  createFolders(finished.parent_path());
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(finished, ec)))
    throw FileError(std::make_error_code(std::errc::is_a_directory), finished,
                    "A folder stands where the file belongs");
  std::filesystem::rename(partial, finished, ec);
  if (ec) throw FileError(ec, finished, "Could not move the downloaded file to");
}

}  // namespace

bool OfflinePackageDownloader::isComplete(const std::filesystem::path& file, const Asset& asset,
                                          std::stop_token token) const {
  return fileMatchesEntityTag(file, asset.etag, asset.size, token);
}

std::optional<std::filesystem::path> OfflinePackageDownloader::fetch(
    const std::vector<Asset>& assets, std::optional<SpeechModel> speech,
    const DownloadProgressCallback& progress, std::stop_token token) const {
  bool hubAnswered = false;
  return fetch(assets, speech, progress, token, hubAnswered);
}

std::optional<std::filesystem::path> OfflinePackageDownloader::fetch(
    const std::vector<Asset>& assets, std::optional<SpeechModel> speech,
    const DownloadProgressCallback& progress, std::stop_token token, bool& hubAnswered) const {
  auto report = [&](int64_t done, int64_t total, std::optional<int> retry, bool verifying) {
    if (progress) progress(DownloadProgress(done, total, 0, retry, verifying, false));
  };
  // Sizes come from the hub's headers: a total that does not fit is unusable metadata.
  int64_t total = 0;
  for (const Asset& a : assets) {
    if (a.size < 0 || __builtin_add_overflow(total, a.size, &total))
      throw ModelDownloadError::invalidMetadata();
  }
  int64_t done = 0;
  for (const Asset& asset : assets) {
    throwIfCancelled(token);
    const auto finished = finishedPath(asset);
    const auto partial = partialPath(asset);
    const auto incomplete = incompletePath(asset);
    std::error_code ec;
    if (!std::filesystem::exists(partial, ec) && std::filesystem::exists(incomplete, ec)) {
      createFolders(partial.parent_path());
      std::filesystem::rename(incomplete, partial, ec);
      if (ec) throw FileError(ec, incomplete, "Could not move the unfinished file");
    }
    report(done, total, std::nullopt, true);
    if (!isComplete(finished, asset, token))
      fetchAsset(asset, done, total, progress, token, hubAnswered);
    done += asset.size;
  }
  report(total, total, std::nullopt, false);
  if (!speech) return std::nullopt;
  return speechModelDirectory(*speech);
}

void OfflinePackageDownloader::fetchAsset(const Asset& asset, int64_t done, int64_t total,
                                          const DownloadProgressCallback& progress,
                                          std::stop_token token, bool& hubAnswered) const {
  const auto finished = finishedPath(asset);
  const auto partial = partialPath(asset);
  const std::string url = asset.downloadURL(options_.hubBase);
  using Kind = ModelDownloadError::Kind;
  for (int attempt = 0;; ++attempt) {
    ResumableModelDownload transfer(*options_.clock, options_.timeouts);
    try {
      transfer.download(
          url, partial, asset.size,
          [&](int64_t bytes, double speed) {
            if (progress)
              progress(DownloadProgress(done + bytes, total, speed, std::nullopt, false, false));
          },
          token);
      hubAnswered = hubAnswered || transfer.hasAnswered();
      throwIfCancelled(token);
      if (progress)
        progress(DownloadProgress(done + asset.size, total, 0, std::nullopt, true, false));
      if (!isComplete(partial, asset, token)) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw ModelDownloadError::integrity();
      }
      place(partial, finished);
      return;
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      if (token.stop_requested()) throw Cancelled();
      hubAnswered = hubAnswered || transfer.hasAnswered();
      if (isModelDownloadError(error, Kind::invalidRange, Kind::invalidSize)) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
      }
      const std::optional<int> delay = DownloadRetry::delay(error, attempt, hubAnswered);
      if (!delay) std::rethrow_exception(error);
      const int64_t shown = done + std::min(fileSizeOrZero(partial), asset.size);
      countDownRetry(*delay, *options_.clock, token, [&](int k) {
        if (progress) progress(DownloadProgress(shown, total, 0, k, false, false));
      });
    }
  }
}

}  // namespace orvallo

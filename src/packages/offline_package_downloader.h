// Brings every file of one speech model and one text model from the model hub into the
// models root, verified byte for byte, resuming whatever an earlier run left behind.
//
// Listing phase: each repository of the plan is listed at "main", pinned to the commit
// that "main" names for its first file, and every matching file's entity tag and size is
// read at that commit. Fetch phase: each file is verified in place or fetched into
// "models/<repo>/.parlanto-download/<file>.<etag>.partial", verified and moved to
// "models/<repo>/<file>". Failures are retried as DownloadRetry allows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "model/speech_model.h"
#include "model/text_model.h"
#include "packages/download_progress.h"
#include "packages/model_catalogue.h"
#include "packages/model_hub_client.h"
#include "packages/transfer_timeouts.h"
#include "platform/clock.h"
#include "platform/json.h"

namespace orvallo {

// True when every character is a hexadecimal digit (ASCII or full-width); true for "".
bool isHexString(std::string_view text);

// A file name from a listing that may be used below a repository's folder: relative, with
// no empty, "." or ".." component, no backslash and no control character.
bool isCleanRelativePath(std::string_view name);

class OfflinePackageDownloader {
 public:
  // One file to fetch.
  struct Asset {
    std::string repository;  // "owner/name"
    std::string revision;    // the commit the repository was pinned to
    std::string filename;    // "/"-separated path inside the repository
    std::string etag;        // 64 hex digits: SHA-256; 40: Git blob id
    int64_t size = 0;

    // hub base + repository + "/resolve/" + revision + "/" + filename
    std::string downloadURL(const std::string& hubBase) const;
    Json toJson() const;
    static Asset fromJson(const Json& value);
    friend bool operator==(const Asset&, const Asset&) = default;
  };

  struct Options {
    std::string hubBase = kDefaultHubBase;
    Clock* clock = &Clock::system();  // retry countdowns and progress timing
    TransferTimeouts timeouts;
  };

  explicit OfflinePackageDownloader(std::filesystem::path root);
  OfflinePackageDownloader(std::filesystem::path root, Options options);

  const std::filesystem::path& root() const { return root_; }

  // Returns the speech model's folder, or nullopt when no speech model was asked for, once
  // every file of the plan is present and verified. Throws ModelDownloadError,
  // HubClientError, UrlError, FileError, or Cancelled. The progress callback is called on
  // the calling thread.
  std::optional<std::filesystem::path> download(std::optional<SpeechModel> speech,
                                                std::optional<TextModel> text,
                                                const DownloadProgressCallback& progress,
                                                std::stop_token token = {}) const;

  // The listing phase: the assets of the plan, in plan order and sorted name order.
  std::vector<Asset> listAssets(const std::vector<PlanEntry>& plan,
                                const DownloadProgressCallback& progress,
                                std::stop_token token = {}) const;

  // The fetch phase.
  std::optional<std::filesystem::path> fetch(const std::vector<Asset>& assets,
                                             std::optional<SpeechModel> speech,
                                             const DownloadProgressCallback& progress,
                                             std::stop_token token = {}) const;

  // Whether the file holds exactly the asset's bytes (size, then the digest its entity tag
  // names). Throws when a file of the right size cannot be opened or read, or Cancelled.
  bool isComplete(const std::filesystem::path& file, const Asset& asset,
                  std::stop_token token = {}) const;

  // root/models/<speech model repository>
  std::filesystem::path speechModelDirectory(SpeechModel model) const;
  // root/models/<repository>/<filename>, and the unfinished-file locations.
  std::filesystem::path finishedPath(const Asset& asset) const;
  std::filesystem::path partialPath(const Asset& asset) const;
  std::filesystem::path incompletePath(const Asset& asset) const;

 private:
  // `hubAnswered` carries across the phases of one download whether the hub answered any of
  // its requests yet: the retry policy tells a wrong address from a brief failure by it.
  std::vector<Asset> listAssets(const std::vector<PlanEntry>& plan,
                                const DownloadProgressCallback& progress, std::stop_token token,
                                bool& hubAnswered) const;
  std::optional<std::filesystem::path> fetch(const std::vector<Asset>& assets,
                                             std::optional<SpeechModel> speech,
                                             const DownloadProgressCallback& progress,
                                             std::stop_token token, bool& hubAnswered) const;
  std::vector<Asset> listRepository(ModelHubClient& client, const PlanEntry& entry,
                                    std::stop_token token) const;
  void fetchAsset(const Asset& asset, int64_t done, int64_t total,
                  const DownloadProgressCallback& progress, std::stop_token token,
                  bool& hubAnswered) const;

  std::filesystem::path root_;
  Options options_;
};

}  // namespace orvallo

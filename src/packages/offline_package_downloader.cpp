#include "packages/offline_package_downloader.h"

#include "packages/download_retry.h"
#include "packages/model_download_error.h"
#include "packages/url_error.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace orvallo {

namespace {

bool isHexScalar(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F') ||
         (c >= U'\uFF10' && c <= U'\uFF19') || (c >= U'\uFF21' && c <= U'\uFF26') ||
         (c >= U'\uFF41' && c <= U'\uFF46');
}

// A commit goes into addresses: exactly 40 ASCII hexadecimal digits.
bool isCommitId(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

bool isHexString(std::string_view text) {
  for (char32_t c : text::scalars(text)) {
    if (!isHexScalar(c)) return false;
  }
  return true;
}

bool isCleanRelativePath(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  }
  size_t start = 0;
  for (;;) {
    const size_t end = name.find('/', start);
    const std::string_view part =
        name.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string OfflinePackageDownloader::Asset::downloadURL(const std::string& hubBase) const {
  return hubBase + encodeUrlPath(repository) + "/resolve/" + encodeUrlPath(revision) + "/" +
         encodeUrlPath(filename);
}

Json OfflinePackageDownloader::Asset::toJson() const {
  Json out = Json::object();
  out["repository"] = repository;
  out["revision"] = revision;
  out["filename"] = filename;
  out["etag"] = etag;
  out["size"] = size;
  return out;
}

OfflinePackageDownloader::Asset OfflinePackageDownloader::Asset::fromJson(const Json& value) {
  Asset a;
  a.repository = json::requireString(value, "repository");
  a.revision = json::requireString(value, "revision");
  a.filename = json::requireString(value, "filename");
  a.etag = json::requireString(value, "etag");
  const Json& size = json::require(value, "size");
  if (!size.is_number_integer()) throw JsonDecodeError("\"size\" is not an integer");
  a.size = size.get<int64_t>();
  return a;
}

OfflinePackageDownloader::OfflinePackageDownloader(std::filesystem::path root)
    : OfflinePackageDownloader(std::move(root), Options{}) {}

OfflinePackageDownloader::OfflinePackageDownloader(std::filesystem::path root, Options options)
    : root_(std::move(root)), options_(std::move(options)) {}

std::filesystem::path OfflinePackageDownloader::speechModelDirectory(SpeechModel model) const {
  return root_ / "models" / std::string(speechModelRepository(model));
}

std::filesystem::path OfflinePackageDownloader::finishedPath(const Asset& asset) const {
  return root_ / "models" / asset.repository / asset.filename;
}

std::filesystem::path OfflinePackageDownloader::partialPath(const Asset& asset) const {
  return root_ / "models" / asset.repository / ".parlanto-download" /
         (asset.filename + "." + asset.etag + ".partial");
}

std::filesystem::path OfflinePackageDownloader::incompletePath(const Asset& asset) const {
  return root_ / "models" / asset.repository / ".cache" / "huggingface" / "download" /
         (asset.filename + "." + asset.etag + ".incomplete");
}

std::optional<std::filesystem::path> OfflinePackageDownloader::download(
    std::optional<SpeechModel> speech, std::optional<TextModel> text,
    const DownloadProgressCallback& progress, std::stop_token token) const {
  bool hubAnswered = false;
  const std::vector<Asset> assets =
      listAssets(downloadPlan(speech, text), progress, token, hubAnswered);
  return fetch(assets, speech, progress, token, hubAnswered);
}

std::vector<OfflinePackageDownloader::Asset> OfflinePackageDownloader::listAssets(
    const std::vector<PlanEntry>& plan, const DownloadProgressCallback& progress,
    std::stop_token token) const {
  bool hubAnswered = false;
  return listAssets(plan, progress, token, hubAnswered);
}

std::vector<OfflinePackageDownloader::Asset> OfflinePackageDownloader::listAssets(
    const std::vector<PlanEntry>& plan, const DownloadProgressCallback& progress,
    std::stop_token token, bool& hubAnswered) const {
  ModelHubClient client(options_.hubBase, options_.timeouts);
  std::vector<Asset> assets;
  for (const PlanEntry& entry : plan) {
    for (int attempt = 0;; ++attempt) {
      try {
        const std::vector<Asset> found = listRepository(client, entry, token);
        hubAnswered = hubAnswered || client.hasAnswered();
        assets.insert(assets.end(), found.begin(), found.end());
        break;
      } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (token.stop_requested()) throw Cancelled();
        hubAnswered = hubAnswered || client.hasAnswered();
        const std::optional<int> delay = DownloadRetry::delay(error, attempt, hubAnswered);
        if (!delay) std::rethrow_exception(error);
        countDownRetry(*delay, *options_.clock, token, [&](int k) {
          if (progress) progress(DownloadProgress(0, 0, 0, k, false, false));
        });
      }
    }
  }
  return assets;
}

std::vector<OfflinePackageDownloader::Asset> OfflinePackageDownloader::listRepository(
    ModelHubClient& client, const PlanEntry& entry, std::stop_token token) const {
  throwIfCancelled(token);
  std::vector<std::string> names =
      client.listFiles(entry.repository, entry.patterns, "main", token);
  std::sort(names.begin(), names.end());
  if (names.empty()) throw ModelDownloadError::invalidMetadata();
  // Names are outside input: every one is checked before any of them is used in an address
  // or a path.
  for (const auto& name : names) {
    if (!isCleanRelativePath(name)) throw ModelDownloadError::invalidMetadata();
  }
  const std::string base = options_.hubBase + encodeUrlPath(entry.repository) + "/resolve/";
  const HubFileMetadata pin = client.fileMetadata(base + "main/" + encodeUrlPath(names[0]), token);
  if (!pin.commit || !isCommitId(*pin.commit)) throw ModelDownloadError::invalidMetadata();
  const std::string commit = *pin.commit;

  std::vector<Asset> assets;
  for (const auto& name : names) {
    throwIfCancelled(token);
    const HubFileMetadata meta =
        client.fileMetadata(base + commit + "/" + encodeUrlPath(name), token);
    if (!meta.size || *meta.size < 0) throw ModelDownloadError::invalidMetadata();
    if (!meta.etag || meta.etag->empty() || !isHexString(*meta.etag))
      throw ModelDownloadError::invalidMetadata();
    assets.push_back(Asset{entry.repository, commit, name, *meta.etag, *meta.size});
  }
  return assets;
}

}  // namespace orvallo

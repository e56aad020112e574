// A sync folder in a fresh temporary folder, chosen in a settings file beside it, for the
// history sync benchmarks, and the large records another computer leaves in it. Everything is
// removed at the end.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "history/cloud/sync_folder_cloud.h"
#include "history/cloud/sync_folder_settings.h"
#include "history/history_cloud_sync.h"
#include "history/history_record.h"
#include "platform/files.h"
#include "platform/json.h"

namespace orvallo::bench {

struct SyncFolderScratch {
  SyncFolderScratch() : dir(makeTemporaryFolder()), settings(dir / "sync-folder.json") {
    std::filesystem::create_directories(dir / "Sync");
    settings.setFolder(dir / "Sync");
  }
  ~SyncFolderScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  SyncFolderScratch(const SyncFolderScratch&) = delete;
  SyncFolderScratch& operator=(const SyncFolderScratch&) = delete;

  static std::filesystem::path makeTemporaryFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvallo-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return tmpl;
  }

  const std::filesystem::path dir;
  const cloud::SyncFolderSettings settings;
};

// A live record whose payload is just under `payloadBytes`: its raw and its written text share
// the room.
inline HistoryRecord largeRecord(int index, std::size_t payloadBytes) {
  std::string text;
  const std::string words = "word" + std::to_string(index) + " and some more dictated words, ";
  while (text.size() < payloadBytes / 2 - 1000) text += words;
  const Transcript t =
      Transcript::create(text, text, WritingMode::clean, 60, 0.9, Date{1e8 + index});
  return HistoryRecord(t, Date{1e8 + index});
}

// Another computer's saves of `count` large records, written straight into the history zone of
// `container` in the scratch sync folder. Returns the bytes written.
inline std::size_t writeLargeRecords(const SyncFolderScratch& scratch,
                                     cloud::SyncFolderCloud& service, const std::string& container,
                                     int count, std::size_t payloadBytes) {
  const cloud::ZoneId zone{HistoryCloudSync::kZoneName};
  service.container(container)->privateDatabase()->saveZone(zone, {});
  const std::filesystem::path zoneFolder = scratch.dir / "Sync" / container / zone.zoneName;
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) {
    const HistoryRecord record = largeRecord(i, payloadBytes);
    const std::string payload = json::dump(record.toJson());
    total += payload.size();
    files::writeFileAtomically(
        zoneFolder / cloud::SyncFolderCloud::recordFileName(record.id.toString(),
                                                            HistoryCloudSync::kRecordType),
        payload);
  }
  return total;
}

}  // namespace orvallo::bench

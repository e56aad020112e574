// A sync folder in a fresh temporary folder, chosen in a settings file beside it, for the
// history sync benchmarks. Everything is removed at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "history/cloud/sync_folder_settings.h"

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

}  // namespace orvallo::bench

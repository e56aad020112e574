// History sync through a sync folder: a first upload of a large history, the pull of those
// saves, a quiet sync with nothing changed, and the full pull of a freshly started program.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "history/cloud/sync_folder_cloud.h"
#include "history/history_cloud_sync.h"
#include "history/history_ledger.h"
#include "sync_folder_scratch.h"

namespace {

using namespace orvallo;
namespace fs = std::filesystem;

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  constexpr int kRecords = 2000;
  const bench::SyncFolderScratch scratch;
  const fs::path& dir = scratch.dir;
  const cloud::SyncFolderSettings& settings = scratch.settings;

  std::vector<HistoryRecord> records;
  for (int i = 0; i < kRecords; ++i) {
    const std::string text = "Dictated note number " + std::to_string(i) +
                             ", about as long as an everyday dictation of two or three sentences, "
                             "with punctuation, a name or two and a number like 42.";
    records.emplace_back(Transcript::create(text, text, WritingMode::clean, 8.5, 0.9, Date{1e8}),
                         Date{1e8 + i});
  }

  auto service = std::make_shared<cloud::SyncFolderCloud>(settings);
  const std::string account = service->setUpAccount(cloud::defaultContainerIdentifier());
  HistoryCloudSync sync(service);
  const auto run = [&](HistoryCloudSync& s) {
    s.sync(records, account, [] { return true; }).get();
  };

  std::printf("records: %d, folder: %s\n", kRecords, dir.c_str());
  std::printf("first sync (zone created, every record saved): %.3f s\n",
              secondsOf([&] { run(sync); }));
  std::printf("second sync (pulls its own %d saves):           %.3f s\n", kRecords,
              secondsOf([&] { run(sync); }));
  std::printf("quiet sync (nothing changed):                   %.3f s\n",
              secondsOf([&] { run(sync); }));
  HistoryCloudSync restarted(std::make_shared<cloud::SyncFolderCloud>(settings));
  std::printf("after a restart (full pull, nothing to save):   %.3f s\n",
              secondsOf([&] { run(restarted); }));

  return 0;
}

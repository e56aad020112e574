// Peak memory of a sync that receives a large history from another computer: 240 valid
// records of about 880 KB each (some 200 MB) lie in a sync folder, and a program with an
// empty history syncs with it, then merges the result and encodes it as the store does before
// saving "history-v2.json". The records are written one at a time, so the set-up adds little
// to the peak.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "history/cloud/sync_folder_cloud.h"
#include "history/history_cloud_sync.h"
#include "history/history_ledger.h"
#include "platform/memory.h"
#include "sync_folder_scratch.h"

namespace {

using namespace orvallo;

double mebibytes(uint64_t bytes) {
  return static_cast<double>(bytes) / (1 << 20);
}

}  // namespace

int main() {
  constexpr int kRecords = 240;
  constexpr std::size_t kPayloadBytes = 880000;
  const bench::SyncFolderScratch scratch;
  auto service = std::make_shared<cloud::SyncFolderCloud>(scratch.settings);
  const std::string container = cloud::defaultContainerIdentifier();
  const std::string account = service->setUpAccount(container);

  // Another computer's saves, written straight into the zone folder.
  const std::size_t total =
      bench::writeLargeRecords(scratch, *service, container, kRecords, kPayloadBytes);
  std::printf("records in the zone: %d, %.1f MiB\n", kRecords, mebibytes(total));
  std::printf("peak after set-up:                    %7.1f MiB\n",
              mebibytes(memory::peakResidentBytes()));

  HistoryLedger ledger;
  {
    HistoryCloudSync sync(service);
    HistoryCloudSync::SyncResult result = sync.sync({}, account, [] { return true; }).get();
    std::printf("records taken: %zu\n", result.records.size());
    std::printf("peak after the sync:                  %7.1f MiB\n",
                mebibytes(memory::peakResidentBytes()));
    ledger.merge(result.records);
  }
  const std::string saved = ledger.encode();
  std::printf("history file: %.1f MiB\n", mebibytes(saved.size()));
  std::printf("peak after merging and encoding it:   %7.1f MiB\n",
              mebibytes(memory::peakResidentBytes()));

  return 0;
}

// The reference implementation of the cloud layer: every account's private database held in
// memory, with the faults a real service shows injected on demand. It defines the layer's
// semantics (the sync-folder backend is checked against it) and is the test double of
// everything that syncs.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/cloud/cloud_database.h"

namespace orvallo::cloud {

class MemoryCloud final : public CloudService {
 public:
  enum class Operation {
    accountStatus,
    userRecordName,
    fetchZone,
    saveZone,
    fetchZoneChanges,
    saveRecords,
  };

  // One request as the service received it. `entries` is the number of records sent (saves)
  // or of entries returned (change pages); 0 for the other requests.
  struct Request {
    Operation operation;
    std::string container;
    std::string account;  // the account signed in when the request arrived
    std::size_t entries = 0;
  };

  // Starts with an available account named "_account-1".
  MemoryCloud();
  ~MemoryCloud() override;

  std::shared_ptr<Container> container(const std::string& identifier) override;

  // --- the account ---------------------------------------------------------------------

  // Signs in another account (or changes the status); emits accountChanged when anything
  // changed. Requests to a private database go to the account signed in at the time.
  void setAccount(AccountStatus status, const std::optional<std::string>& userRecordName);

  // --- the server's own view of a private database -------------------------------------

  // Saves a record unconditionally, as another device would have; returns it with its tag.
  Record putRecord(const std::string& account, const Record& record,
                   const std::string& container = defaultContainerIdentifier());
  void deleteRecord(const std::string& account, const RecordId& id,
                    const std::string& container = defaultContainerIdentifier());
  // Creates the zone when it is missing.
  void createZone(const std::string& account, const ZoneId& zone,
                  const std::string& container = defaultContainerIdentifier());
  // Removes the zone with its records; its tokens expire.
  void deleteZone(const std::string& account, const ZoneId& zone,
                  const std::string& container = defaultContainerIdentifier());
  bool hasZone(const std::string& account, const ZoneId& zone,
               const std::string& container = defaultContainerIdentifier()) const;
  // The zone's records in name order (empty when the zone is missing).
  std::vector<Record> records(const std::string& account, const ZoneId& zone,
                              const std::string& container = defaultContainerIdentifier()) const;

  // --- faults ---------------------------------------------------------------------------

  // The next request of that kind fails as a whole with the error.
  void failNextRequest(Operation operation, const CloudError& error);
  // The next save of a record of that name fails with the error; the other records of the
  // request are saved.
  void failNextSave(const std::string& recordName, const CloudError& error);
  // The next page that reports a record of that name reports the error in its place.
  void failNextRead(const std::string& recordName, const CloudError& error);
  // Every change token handed out so far is refused with changeTokenExpired.
  void expireTokens();
  // Runs the action once, just before the next request of that kind is served (for example,
  // another device's save between two requests of a sync run). The action may call this
  // object.
  void beforeNextRequest(Operation operation, std::function<void()> action);

  // --- what was asked -------------------------------------------------------------------

  std::vector<Request> requests() const;
  std::size_t requestCount(Operation operation) const;
  void clearRequests();

 private:
  struct State;
  class MemoryContainer;
  class MemoryDatabase;
  std::shared_ptr<State> state_;
};

}  // namespace orvallo::cloud

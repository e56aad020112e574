// What a sheet's own action left in the store. A sheet shows as its feedback only a failure
// its own call produced: an error or notebook message that was already standing before the
// call (from a dictation, a sync, another sheet) is not the reason this call failed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace orvallo {

class AppStore;

class ActionOutcome {
 public:
  // Remembers the store's error and starts listening to the notebook; construct it just
  // before the store call.
  explicit ActionOutcome(AppStore& store);
  ~ActionOutcome();
  ActionOutcome(const ActionOutcome&) = delete;
  ActionOutcome& operator=(const ActionOutcome&) = delete;

  // The notebook message, when the call assigned one.
  std::optional<std::string> notebookMessage() const;
  // The store's error, when the call changed it. The store does not announce an error equal
  // to the one already standing, so an error equal to `ownLast` (the failure this sheet's
  // previous call produced and still shows) counts as produced again.
  std::optional<std::string> storeError(const std::optional<std::string>& ownLast) const;

 private:
  AppStore& store_;
  std::optional<std::string> errorBefore_;
  std::size_t observer_ = 0;
  bool notebookAssigned_ = false;
};

}  // namespace orvallo

#include "ui/pages/corrections/action_outcome.h"

#include "app/store/app_store.h"

namespace orvallo {

ActionOutcome::ActionOutcome(AppStore& store) : store_(store), errorBefore_(store.error()) {
  // The notebook store tells its observers of every assignment, also of an equal message
  // (a load that fails again), so the notebook's part is known exactly.
  observer_ = store_.corrections().addObserver([this] { notebookAssigned_ = true; });
}

ActionOutcome::~ActionOutcome() {
  store_.corrections().removeObserver(observer_);
}

std::optional<std::string> ActionOutcome::notebookMessage() const {
  if (!notebookAssigned_) return std::nullopt;
  return store_.corrections().message();
}

std::optional<std::string> ActionOutcome::storeError(
    const std::optional<std::string>& ownLast) const {
  const std::optional<std::string>& now = store_.error();
  if (!now) return std::nullopt;
  if (now != errorBefore_ || now == ownLast) return now;
  return std::nullopt;
}

}  // namespace orvallo

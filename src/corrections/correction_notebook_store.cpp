#include "corrections/correction_notebook_store.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <unordered_set>

#include "platform/app_data_directory.h"
#include "platform/files.h"

namespace orvallo {

CorrectionNotebookStore::CorrectionNotebookStore() : CorrectionNotebookStore(appDataDirectory()) {}

CorrectionNotebookStore::CorrectionNotebookStore(std::filesystem::path folder)
    : folder_(std::move(folder)) {
  load();
}

std::size_t CorrectionNotebookStore::addObserver(Observer observer) {
  observers_.emplace_back(nextObserver_, std::move(observer));
  return nextObserver_++;
}

void CorrectionNotebookStore::removeObserver(std::size_t handle) {
  std::erase_if(observers_, [&](const auto& entry) { return entry.first == handle; });
}

void CorrectionNotebookStore::willChange() {
  // A copy, so that an observer may remove itself while being told.
  const auto observers = observers_;
  for (const auto& [handle, observer] : observers) observer();
}

void CorrectionNotebookStore::setNotebook(CorrectionNotebook notebook) {
  willChange();
  notebook_ = std::move(notebook);
}

void CorrectionNotebookStore::setMessage(std::optional<std::string> message) {
  willChange();
  message_ = std::move(message);
}

void CorrectionNotebookStore::load() {
  if (loaded_) return;
  const files::ReadResult read = files::readFile(fileLocation(), files::kPrivateFileLimit);
  if (read.status == files::ReadStatus::absent) {
    loaded_ = true;
    setMessage(std::nullopt);
    return;
  }
  std::optional<CorrectionNotebook> decoded;
  if (read.status == files::ReadStatus::ok) {
    try {
      decoded = CorrectionNotebook::decode(read.data);
    } catch (const JsonDecodeError&) {
    }
  }
  if (!decoded) {
    // Stay not loaded: every writer stops, and the next occasion reads the file again.
    setMessage(kLoadFailedMessage);
    return;
  }
  setNotebook(std::move(*decoded));
  loaded_ = true;
  setMessage(std::nullopt);
}

bool CorrectionNotebookStore::update(const std::function<void(CorrectionNotebook&)>& change) {
  load();
  if (!loaded_) return false;
  CorrectionNotebook next = notebook_;
  change(next);
  try {
    // Like the application data folder itself: made on first use, failures left to the write.
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    files::writeFileAtomically(fileLocation(), next.encode());
  } catch (const std::exception&) {
    setMessage(kSaveFailedMessage);
    return false;
  }
  setNotebook(std::move(next));
  setMessage(std::nullopt);
  return true;
}

void CorrectionNotebookStore::reconcile(const std::unordered_set<Uuid>& deleted) {
  if (deleted.empty()) return;
  load();
  if (!loaded_) return;
  update([&](CorrectionNotebook& notebook) { notebook.removeSources(deleted); });
}

}  // namespace orvallo

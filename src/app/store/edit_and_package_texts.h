// The texts of the store's corrections, history edits and package control. Each is an English
// interface-text key, looked up by the pages in the interface language's table.
#pragma once

namespace orvallo::store_texts {

// Corrections and history edits.
inline constexpr const char* kTranscriptChanged =
    "This transcript changed or was deleted. Reopen it before saving a correction.";
inline constexpr const char* kCorrectionSaveFailed =
    "Could not save the correction. Your original text is unchanged. Try again.";
inline constexpr const char* kCorrectionSaved =
    "Correction saved. Your original transcript is kept.";
inline constexpr const char* kDuplicateRule =
    "A rule for this wording and context already exists. Manage it in Corrections & feedback.";
inline constexpr const char* kCopied = "Copied. Ready to paste.";

// Package choice and downloads: labels of the running package operation.
inline constexpr const char* kPreparingDownload = "Preparing download…";
inline constexpr const char* kDownloading = "Downloading offline package…";
inline constexpr const char* kWaitingToReconnect = "Waiting to reconnect…";
inline constexpr const char* kCheckingFiles = "Checking downloaded files…";
inline constexpr const char* kSwitchingPackage = "Switching package…";
inline constexpr const char* kRemovingDownloads = "Removing offline downloads";

// Package choice and downloads: outcomes.
inline constexpr const char* kNeedsMoreMemory =
    "This package needs more device memory. Choose Everyday on a smaller device.";
inline constexpr const char* kPackageReady = "Offline package ready.";
inline constexpr const char* kDownloadSavedLanguagesChanged =
    "Download saved. Your languages changed; choose a package to apply the current match.";
inline constexpr const char* kSwitchLanguagesChanged =
    "Your languages changed while the package was switching, so it was not applied. Choose a "
    "package to apply the current match.";
inline constexpr const char* kDownloadPaused =
    "Download paused. Downloaded files and partial progress are kept; choose the package again to "
    "continue.";
// A failed download: the hub's address with where it came from (the first "%@", e.g.
// "https://hf-mirror.example/ (HF_ENDPOINT)"), then the failure's own description, both
// shown as they are. Without a known address, only the description.
inline constexpr const char* kDownloadFailedFrom =
    "Download from %@ could not finish. Your current setup is unchanged. Cause: %@";
inline constexpr const char* kDownloadFailed =
    "Download could not finish. Your current setup is unchanged. Cause: %@";
// Where the hub address came from when HF_ENDPOINT does not name a mirror.
inline constexpr const char* kTheDefaultHub = "the default hub";

}  // namespace orvallo::store_texts

// The store's own user-facing texts. Each is an English interface-text key: the pages look
// it up in the interface language's table. A text that the store composes from a fixed part
// and a description is composed from localized parts (see AppStore::describe).
#pragma once

namespace orvallo::store_texts {

// Start-up and history files.
inline constexpr const char* kHistoryUnreadable =
    "Saved history could not be read. The original file has been preserved; new history and "
    "sync are paused to prevent data loss.";
inline constexpr const char* kHistoryPaused =
    "History changes are paused because the saved history could not be read. The original file "
    "has been preserved; restart the app after restoring it.";
inline constexpr const char* kLegacyHistoryNotRemoved =
    "History was saved, but the earlier history file could not be removed. It is no longer "
    "used.";

// Failed writes: a fixed part followed by the failure's description.
inline constexpr const char* kSaveFailedPrefix = "Could not save locally: ";
inline constexpr const char* kHistorySaveFailedPrefix = "Could not save history locally: ";

// A stored settings or dictionary file that could not be read is kept aside before the
// first write that replaces it; when it cannot be moved, writes of that file pause.
inline constexpr const char* kPreferencesSetAside =
    "Saved settings could not be read. The original file was kept with \".unreadable\" in its "
    "name, and your current settings were saved.";
inline constexpr const char* kDictionarySetAside =
    "The saved dictionary could not be read. The original file was kept with \".unreadable\" "
    "in its name, and your current dictionary was saved.";
inline constexpr const char* kPreferencesUnreadable =
    "Saved settings could not be read, so the default settings are shown. The original file is "
    "kept until you change a setting.";
inline constexpr const char* kDictionaryUnreadable =
    "The saved dictionary could not be read, so it is shown empty. The original file is kept "
    "until you change the dictionary.";
inline constexpr const char* kPreferencesPaused =
    "Saved settings could not be read and could not be moved aside, so setting changes are not "
    "saved. The original file has been preserved.";
inline constexpr const char* kDictionaryPaused =
    "The saved dictionary could not be read and could not be moved aside, so dictionary changes "
    "are not saved. The original file has been preserved.";

// Sync status lines.
inline constexpr const char* kSyncOffAtStart = "iCloud sync is off. History stays on this device.";
inline constexpr const char* kSyncOffKept =
    "iCloud sync is off. Existing local and iCloud history is kept.";
inline constexpr const char* kSyncing = "Syncing with your private iCloud account…";
inline constexpr const char* kSyncUpToDate =
    "Up to date with iCloud. Changes sync while the app is open.";
inline constexpr const char* kSyncQueued =
    "Saved locally. Newer edits are queued for the next sync.";
inline constexpr const char* kSyncSkipped =
    "Synced, but some history records could not be synced and were skipped. They stay unchanged "
    "where they are.";
inline constexpr const char* kSyncRetryPrefix = "Saved locally. Sync will retry when available. ";
inline constexpr const char* kAccountChanged =
    "iCloud account changed. Sync paused; tap Sync now after checking your account.";
inline constexpr const char* kDifferentAccount =
    "This history is linked to a different iCloud account. Sign back into the original account "
    "to sync. Nothing has been uploaded to this account.";
inline constexpr const char* kSyncAccountUnreadable =
    "The record of which account this history is linked to could not be read. Sync is paused so "
    "that nothing is uploaded to the wrong account; the file has been preserved.";

// Language captions.
inline constexpr const char* kAutoDetect = "Auto-detect";
inline constexpr const char* kCantonese = "Cantonese";
inline constexpr const char* kMandarin = "Mandarin";

}  // namespace orvallo::store_texts

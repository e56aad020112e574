// The texts of the sync-folder controls: interface-text keys the settings page looks up.
#pragma once

namespace orvallo::sync_folder_texts {

inline constexpr const char* kNoFolder = "No sync folder is chosen.";
inline constexpr const char* kChecking = "Checking the sync folder…";
inline constexpr const char* kReady = "This folder is ready for history sync.";
inline constexpr const char* kNotSetUp = "This folder is not set up for history sync yet.";
inline constexpr const char* kUnreachable =
    "The sync folder cannot be reached. Check that it is mounted and try again.";
inline constexpr const char* kUnreadable =
    "The sync folder's account could not be read. Nothing in it has been changed.";
// Followed by the failure's description.
inline constexpr const char* kFailedPrefix = "Could not use the sync folder: ";

}  // namespace orvallo::sync_folder_texts

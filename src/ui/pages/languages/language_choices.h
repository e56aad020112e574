// What the spoken-language sheet and the region picker show and write, apart from widgets:
// the selection, the order of the language and region lists, their searches, and the
// preference writes of every choice. Each write is one whole assignment of the preferences to
// the store, which saves "preferences.json" at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/app_preferences.h"
#include "model/language_region.h"
#include "model/speech_language.h"

namespace orvallo {

class AppStore;

namespace language_choices {

// The chosen spoken languages in their order; empty means automatic detection.
std::vector<SpeechLanguage> selection(const AppPreferences& preferences);
// The region's suggestions first, then every other language in declaration order (never
// autoDetect): all recognition languages once each.
std::vector<SpeechLanguage> languageRows(const LanguageRegion& region);
// Whether any of the names contains the search text, ignoring letter case; an empty search
// matches everything.
bool matchesSearch(std::string_view search, const std::vector<std::string>& names);

// Writes the normalised list as frequentLanguages, and language as its only element or
// autoDetect.
void writeSelection(AppStore& store, const std::vector<SpeechLanguage>& languages);
// Removes a selected language, or appends one while fewer than three are selected; writes in
// either case.
void toggleLanguage(AppStore& store, SpeechLanguage language, bool selected);
// Swaps the language at `offset` (1 or 2) with the one before it.
void moveLanguageEarlier(AppStore& store, std::size_t offset);
// Writing mode punctuate, then writing assistance on: two writes.
void usePunctuationOnly(AppStore& store);

// "custom", "Hong Kong", "Singapore", "Malaysia", then every other region by the Unicode
// scalars of its id after canonical composition.
std::vector<const LanguageRegion*> regionOrder();
// The region's name in the interface language of the preferences.
std::string regionName(const AppPreferences& preferences, const LanguageRegion& region);
// Stores the region; a country also replaces the spoken languages by its default selection
// (a second write).
void applyRegion(AppStore& store, const LanguageRegion& region);

}  // namespace language_choices
}  // namespace orvallo

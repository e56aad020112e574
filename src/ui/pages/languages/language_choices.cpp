/*
 * Helper functions for the languages page. They read the speech-language selection and region from
 * the preferences and write them back. Each write copies the store's preferences, changes one part
 * and hands the copy back to `setPreferences`. The helpers also supply the rows shown, search
 * filtering and the order of regions.
 */
#include "ui/pages/languages/language_choices.h"

#include <algorithm>
#include <array>

#include "app/store/app_store.h"
#include "model/interface_language.h"
#include "model/speech_profile.h"
#include "platform/text.h"

namespace orvallo::language_choices {

std::vector<SpeechLanguage> selection(const AppPreferences& preferences) {
  return preferences.speechProfile().languages();
}

// The region's suggestions come first, in their own order, followed by every other language in
// `allSpeechLanguages` order. `autoDetect` is left out of the second part.
std::vector<SpeechLanguage> languageRows(const LanguageRegion& region) {
  std::vector<SpeechLanguage> rows = region.suggestions;
  for (SpeechLanguage language : allSpeechLanguages()) {
    if (language == SpeechLanguage::autoDetect) continue;
    if (std::find(region.suggestions.begin(), region.suggestions.end(), language) !=
        region.suggestions.end())
      continue;
    rows.push_back(language);
  }
  return rows;
}

// An empty search matches every row. Otherwise, any name that contains the lowercased search after
// lowercasing is a match.
bool matchesSearch(std::string_view search, const std::vector<std::string>& names) {
  if (search.empty()) return true;
  const std::string needle = text::lowercased(search);
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return text::lowercased(name).find(needle) != std::string::npos;
  });
}

void writeSelection(AppStore& store, const std::vector<SpeechLanguage>& languages) {
  AppPreferences preferences = store.preferences();
  preferences.setSpeechProfile(SpeechProfile(languages));
  store.setPreferences(std::move(preferences));
}

// `selected` is the language's current state, so a selected language is removed. A new one is
// added only while fewer than three are chosen; with three, the selection is written back
// unchanged.
void toggleLanguage(AppStore& store, SpeechLanguage language, bool selected) {
  std::vector<SpeechLanguage> languages = selection(store.preferences());
  if (selected) {
    std::erase(languages, language);
  } else if (languages.size() < 3) {
    languages.push_back(language);
  }
  writeSelection(store, languages);
}

void moveLanguageEarlier(AppStore& store, std::size_t offset) {
  std::vector<SpeechLanguage> languages = selection(store.preferences());
  // The first row and out-of-range offsets write nothing. For example, offset 2 of [a, b, c] gives
  // [a, c, b].
  if (offset == 0 || offset >= languages.size()) return;
  std::swap(languages[offset], languages[offset - 1]);
  writeSelection(store, languages);
}

void usePunctuationOnly(AppStore& store) {
  AppPreferences first = store.preferences();
  first.mode = WritingMode::punctuate;
  store.setPreferences(std::move(first));
  // This re-reads the preferences after the first write, so the second change starts from whatever
  // the store holds by then.
  AppPreferences second = store.preferences();
  second.polishEnabled = true;
  store.setPreferences(std::move(second));
}

// The four pinned regions come first, in this fixed order. The rest are sorted by the code points
// of their NFC ids, and the stable sort keeps equal ids in `all()` order.
std::vector<const LanguageRegion*> regionOrder() {
  static const std::array<std::string_view, 4> kPinned = {"custom", "Hong Kong", "Singapore",
                                                          "Malaysia"};
  std::vector<const LanguageRegion*> pinned;
  for (std::string_view id : kPinned) pinned.push_back(&LanguageRegion::lookup(id));

  std::vector<std::pair<std::u32string, const LanguageRegion*>> rest;
  for (const LanguageRegion& region : LanguageRegion::all()) {
    if (std::find(kPinned.begin(), kPinned.end(), region.id) != kPinned.end()) continue;
    rest.emplace_back(text::scalars(text::nfc(region.id)), &region);
  }
  std::stable_sort(rest.begin(), rest.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& entry : rest) pinned.push_back(entry.second);
  return pinned;
}

std::string regionName(const AppPreferences& preferences, const LanguageRegion& region) {
  // The "custom" region is shown under the localized "Custom"; every other region uses its id as
  // the text key.
  return localized(preferences.interfaceLanguage, region.id == "custom" ? "Custom" : region.id);
}

void applyRegion(AppStore& store, const LanguageRegion& region) {
  AppPreferences preferences = store.preferences();
  preferences.languageRegion = region.id;
  store.setPreferences(std::move(preferences));
  // A custom region keeps the current selection. Any other region replaces it with the region's
  // default selection.
  if (region.id != "custom") writeSelection(store, region.defaultSelection());
}

}  // namespace orvallo::language_choices

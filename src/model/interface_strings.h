// The interface string tables, one per resolved interface code ("en", "zh-Hant",
// "zh-Hans"): English key -> text shown. Internal to src/model/.
//
// Every key has an entry in all three tables; the "en" entry is the key itself except where
// Linux words a phrase differently. Areas of the interface keep their texts in their own
// files as rows of all three languages (see Row), merged into the tables on first use.
#pragma once

#include <map>
#include <span>
#include <string_view>

namespace orvallo::interface_strings {

using Table = std::map<std::string_view, std::string_view>;

// The table for a resolved code; nullptr when there is none.
const Table* table(std::string_view code);

// One key in the three languages. An empty en text means the key itself.
struct Row {
  std::string_view key;
  std::string_view en;
  std::string_view zhHant;
  std::string_view zhHans;
};

// The rows of the main window, its sidebar, header, banner, sheets and tray menu.
std::span<const Row> windowRows();
// The offline package cards, download details, switcher and page.
std::span<const Row> packagesRows();
// The dictation page: recorder card, chips, result card, empty state.
std::span<const Row> dictationRows();
// The spoken-language sheet, the region picker, quick setup and the settings page.
std::span<const Row> settingsRows();
// The region presets' names (the id is the key).
std::span<const Row> regionRows();
// The rows of a dictation run's messages.
std::span<const Row> runRows();
// The rows of the correction sheets.
std::span<const Row> correctionsRows();
// The dictionary and history pages and the corrections centre.
std::span<const Row> recordsRows();

// Every area's rows, in the order above. A key belongs to one area only: two areas giving
// the same key different texts would leave which one shows to chance of order.
std::span<const std::span<const Row>> allRowAreas();

}  // namespace orvallo::interface_strings

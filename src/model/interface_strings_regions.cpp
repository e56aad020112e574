// The names of the region presets. The key is the region's id (its English name); the
// Traditional Chinese name is the Chinese half of the region's title, and the Simplified one
// is derived from it with ICU's Hant-Hans transform, so the three stay in step with the table.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <unicode/translit.h>

#include "model/interface_strings.h"
#include "model/language_region.h"
#include "platform/text.h"

namespace orvallo::interface_strings {

namespace {

struct RegionNames {
  std::deque<std::string> texts;  // a deque never moves its elements: the rows point into it
  std::vector<Row> rows;

  RegionNames() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> simplify(
        icu::Transliterator::createInstance("Hant-Hans", UTRANS_FORWARD, status));
    if (U_FAILURE(status)) simplify.reset();
    for (const LanguageRegion& region : LanguageRegion::all()) {
      if (region.id == "custom") continue;  // shown as "Custom", a text of its own
      const std::size_t dot = region.title.find(" · ");
      const std::string& traditional = texts.emplace_back(region.title.substr(0, dot));
      icu::UnicodeString converted = text::toUnicode(traditional);
      if (simplify) simplify->transliterate(converted);
      const std::string& simplified = texts.emplace_back(text::toUtf8(converted));
      rows.push_back(Row{region.id, "", traditional, simplified});
    }
  }
};

}  // namespace

std::span<const Row> regionRows() {
  static const RegionNames names;
  return names.rows;
}

}  // namespace orvallo::interface_strings

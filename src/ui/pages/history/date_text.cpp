#include "ui/pages/history/date_text.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include "model/interface_language.h"
#include "ui/shell/interface_text.h"

namespace orvallo::records {

namespace {

QString formatted(icu::DateFormat* format, Date date) {
  if (format == nullptr) return {};
  icu::UnicodeString out;
  // ICU dates are milliseconds since 1970.
  format->format(date.unixSeconds() * 1000.0, out);
  return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

enum class Style { date, time };

// Making a formatter is slow and a long history shows many dates: one formatter per
// language and style, kept. GUI thread only.
icu::DateFormat* formatter(Style style) {
  static std::map<std::pair<std::string, Style>, std::unique_ptr<icu::DateFormat>> cache;
  const icu::Locale where = locale(InterfaceText::instance().language());
  auto& slot = cache[{where.getName(), style}];
  if (!slot) {
    slot.reset(style == Style::date
                   ? icu::DateFormat::createDateInstance(icu::DateFormat::kLong, where)
                   : icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, where));
  }
  return slot.get();
}

}  // namespace

QString dateText(Date date) {
  return formatted(formatter(Style::date), date);
}

QString timeText(Date date) {
  return formatted(formatter(Style::time), date);
}

}  // namespace orvallo::records

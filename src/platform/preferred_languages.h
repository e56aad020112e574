// The user's preferred languages as the desktop session states them, in order of preference,
// as BCP 47-style identifiers ("zh-TW", "en-GB", "fr").
//
// Sources, as gettext weighs them: every entry of LANGUAGE (a colon-separated list), then the
// messages locale, which is the first non-empty of LC_ALL, LC_MESSAGES and LANG. POSIX locale
// names become identifiers by dropping the codeset and modifier and turning "_" into "-":
// "zh_TW.UTF-8" -> "zh-TW", "en_GB.utf8@euro" -> "en-GB", "zh_CN" -> "zh-CN". "C", "POSIX"
// and empty entries name no language and are skipped; repeats keep their first place.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvallo::preferred_languages {

// Reads an environment variable; nullopt when unset.
using Environment = std::function<std::optional<std::string>(std::string_view)>;

// The identifier for one POSIX locale name; nullopt for "C", "POSIX" and empty names.
std::optional<std::string> identifierFromPosixLocale(std::string_view locale);

// The preferred languages from the given environment.
std::vector<std::string> fromEnvironment(const Environment& environment);

// The preferred languages of this process's environment.
std::vector<std::string> current();

}  // namespace orvallo::preferred_languages

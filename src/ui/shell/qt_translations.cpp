#include "ui/shell/qt_translations.h"

#include <string>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace orvallo {

namespace {

// Qt names its Chinese catalogues by region: Taiwan for Traditional, mainland for Simplified.
const char* catalogueLocale(std::string_view code) {
  if (code == "zh-Hant") return "zh_TW";
  if (code == "zh-Hans") return "zh_CN";
  return nullptr;
}

}  // namespace

bool loadQtTranslations(std::string_view code) {
  // One translator for the whole process, owned by the application object.
  static QTranslator* translator = nullptr;
  static std::string loaded = "en";
  const char* locale = catalogueLocale(code);
  if (code == loaded) return translator != nullptr || locale == nullptr;
  loaded = std::string(code);
  if (translator != nullptr) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
    translator = nullptr;
  }
  if (locale == nullptr) return true;
  auto* candidate = new QTranslator(QCoreApplication::instance());
  if (!candidate->load(QStringLiteral("qtbase_") + QLatin1String(locale),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete candidate;
    return false;
  }
  // Installing sends a LanguageChange event to every widget, so Qt's widgets relabel.
  QCoreApplication::installTranslator(candidate);
  translator = candidate;
  return true;
}

}  // namespace orvallo

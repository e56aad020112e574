#include "packages/url_error.h"

namespace orvallo {

UrlError::UrlError(int code, const std::string& detail)
    : std::runtime_error(detail.empty() ? "URL error " + std::to_string(code)
                                        : detail + " (URL error " + std::to_string(code) + ")"),
      code_(code) {}

}  // namespace orvallo

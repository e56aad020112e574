// Network failures in words: the numeric codes the retry policy matches on stay in the error,
// out of its message.
#include "packages/url_error.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include "packages/curl_support.h"

namespace orvallo {
namespace {

TEST(UrlErrorTest, TheMessageHasWordsAndNoCode) {
  struct Case {
    CURLcode result;
    const char* curlText;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: hub.invalid", UrlError::cannotFindHost,
       "Could not resolve host: hub.invalid"},
      // Without libcurl's own text, its description of the result.
      {CURLE_COULDNT_CONNECT, "", UrlError::cannotConnectToHost,
       curl_easy_strerror(CURLE_COULDNT_CONNECT)},
      {CURLE_OPERATION_TIMEDOUT, "Operation timed out after 30000 milliseconds", UrlError::timedOut,
       "Operation timed out after 30000 milliseconds"},
  };
  for (const Case& c : cases) {
    const UrlError error = curl::urlError(c.result, 0, c.curlText);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(std::string(error.what()), c.message);
  }

  // Made by our own code without a description: words for the code.
  const std::pair<int, std::string> own[] = {
      {UrlError::cannotFindHost, "The server's name could not be found."},
      {UrlError::badServerResponse, "The server's answer could not be used."},
      {UrlError::cancelled, "The request was cancelled."},
      {UrlError::unknown, "The network request failed."},
      {-4242, "The network request failed."},
  };
  for (const auto& [code, message] : own) {
    const UrlError error(code, "");
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(std::string(error.what()), message);
  }
}

}  // namespace
}  // namespace orvallo

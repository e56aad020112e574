// OrvalloError: the message error. It carries one finished sentence (or several) written
// for the user; what() returns exactly that text and the user sees it unchanged.
#pragma once

#include <stdexcept>
#include <string>

namespace orvallo {

class OrvalloError : public std::runtime_error {
 public:
  explicit OrvalloError(const std::string& message) : std::runtime_error(message) {}
  // The user-facing text, the same as what().
  std::string message() const { return what(); }
};

}  // namespace orvallo

// The command table and argument parsing shared by the driver (orvallo) and the developer
// program (orvallo-dev).
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>
#include <string_view>

#include "command.h"

namespace orvallo::tool {

namespace {

struct Entry {
  std::string usage;
  std::string summary;
  Handler handler;
  std::vector<std::string> valueOptions;
};

std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> commands;
  return commands;
}

void printCommands(std::ostream& out, std::string_view program, std::string_view environment) {
  out << "usage: " << program << " COMMAND [ARGS]\n\ncommands:\n";
  for (const auto& [name, entry] : registry()) {
    std::string line = "  " + name + (entry.usage.empty() ? "" : " " + entry.usage);
    out << line << "\n      " << entry.summary << "\n";
  }
  if (!environment.empty()) out << "\nenvironment:\n" << environment;
}

bool isHelp(const std::string& word) {
  return word == "--help" || word == "-h" || word == "help";
}

// What a command's usage line accepts: its options ("--name") and how many plain arguments
// (the words that are neither an option nor an option's value).
struct Accepted {
  std::vector<std::string> options;
  std::size_t positional = 0;
};

Accepted acceptedBy(const Entry& entry) {
  Accepted accepted;
  std::istringstream words(entry.usage);
  bool valueNext = false;
  for (std::string word; words >> word;) {
    std::erase_if(word, [](char c) { return c == '[' || c == ']'; });
    if (word.empty() || word == "|") continue;
    if (word.rfind("--", 0) == 0) {
      accepted.options.push_back(word.substr(2));
      valueNext = std::find(entry.valueOptions.begin(), entry.valueOptions.end(), word.substr(2)) !=
                  entry.valueOptions.end();
    } else if (valueNext) {
      valueNext = false;
    } else {
      ++accepted.positional;
    }
  }
  return accepted;
}

}  // namespace

Command::Command(std::string name, std::string usage, std::string summary, Handler handler,
                 std::vector<std::string> valueOptions) {
  registry()[std::move(name)] =
      Entry{std::move(usage), std::move(summary), std::move(handler), std::move(valueOptions)};
}

std::optional<std::string> Args::option(const std::string& name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

bool Args::flag(const std::string& name) const {
  return std::find(flags.begin(), flags.end(), name) != flags.end();
}

int runCommands(std::string_view program, int argc, char** argv, std::string_view environment) {
  if (argc < 2 || isHelp(argv[1])) {
    printCommands(std::cout, program, environment);
    return 0;
  }
  const std::string name = argv[1];
  auto it = registry().find(name);
  if (it == registry().end()) {
    std::cerr << program << ": unknown command \"" << name << "\"\n\n";
    printCommands(std::cerr, program, environment);
    return 2;
  }
  const auto& valueOptions = it->second.valueOptions;
  const Accepted accepted = acceptedBy(it->second);
  const std::string usage = "usage: " + std::string(program) + " " + name +
                            (it->second.usage.empty() ? "" : " " + it->second.usage) + "\n";
  Args args;
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      std::cout << usage << "  " << it->second.summary << "\n";
      return 0;
    }
    if (word.size() > 2 && word.rfind("--", 0) == 0) {
      std::string key = word.substr(2);
      const std::string optionName = key.substr(0, key.find('='));
      if (std::find(accepted.options.begin(), accepted.options.end(), optionName) ==
          accepted.options.end()) {
        std::cerr << program << " " << name << ": unknown option --" << optionName << "\n" << usage;
        return 2;
      }
      if (auto eq = key.find('='); eq != std::string::npos) {
        args.options[key.substr(0, eq)] = key.substr(eq + 1);
      } else if (std::find(valueOptions.begin(), valueOptions.end(), key) != valueOptions.end()) {
        if (i + 1 >= argc) {
          std::cerr << program << " " << name << ": --" << key << " needs a value\n";
          return 2;
        }
        args.options[key] = argv[++i];
      } else {
        args.flags.push_back(key);
      }
    } else {
      if (args.positional.size() == accepted.positional) {
        std::cerr << program << " " << name << ": unexpected argument \"" << word << "\"\n"
                  << usage;
        return 2;
      }
      args.positional.push_back(std::move(word));
    }
  }
  try {
    return it->second.handler(args);
  } catch (const std::exception& e) {
    std::cerr << program << " " << name << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace orvallo::tool

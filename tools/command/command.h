// The commands of the driver (orvallo) and of the developer program (orvallo-dev). Each command
// lives in its own file and registers itself with a static Command object:
//
//   static orvallo::tool::Command languages{"languages", "list the spoken languages",
//                                           [](const orvallo::tool::Args& args) { ...; return 0;
//                                           }};
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvallo::tool {

// The words after the command name, with "--name value" options split out.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // "--model DIR" -> options["model"] = "DIR"
  std::vector<std::string> flags;              // "--verbose" with no value

  std::optional<std::string> option(const std::string& name) const;
  bool flag(const std::string& name) const;
};

using Handler = std::function<int(const Args&)>;

struct Command {
  // usage: the rest of the usage line after the name, e.g. "--model DIR FILE".
  Command(std::string name, std::string usage, std::string summary, Handler handler,
          std::vector<std::string> valueOptions = {});
};

// Runs the command named by argv[1] (or lists the commands), as the program's main. The
// list ends with `environment`, the variables the program reads, when given.
int runCommands(std::string_view program, int argc, char** argv, std::string_view environment = {});

}  // namespace orvallo::tool

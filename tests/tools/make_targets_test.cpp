// The Makefile's targets: `make build` and `make run` configure for the programs only, while
// `make test` and `make sanitize` configure for the test programs too.
#include <gtest/gtest.h>

#include <string>

#include "support/test_paths.h"

namespace orvallo {
namespace {

using testing::TempDir;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(MakeTargets, OnlyTestAndSanitizeBuildTheTestPrograms) {
  const auto found = testing::runCommand({"/bin/sh", "-c", "command -v make && command -v cmake"});
  if (found.exitCode != 0) GTEST_SKIP() << "make or cmake is not installed";
  const std::string make = found.out.substr(0, found.out.find('\n'));
  const std::string source = testing::sourceDir().string();
  TempDir build;
  const std::string buildDir = "BUILD_DIR=" + build.path().string();

  // What each target would run (printed, not run).
  const struct {
    const char* target;
    bool tests;
  } cases[] = {{"build", false}, {"run", false}, {"test", true}, {"sanitize", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto planned = testing::runCommand({make, "-n", "-C", source, c.target, buildDir});
    ASSERT_EQ(planned.exitCode, 0) << planned.err;
    EXPECT_TRUE(contains(planned.out, c.tests ? "-DBUILD_TESTING=ON" : "-DBUILD_TESTING=OFF"))
        << planned.out;
    EXPECT_FALSE(contains(planned.out, c.tests ? "-DBUILD_TESTING=OFF" : "-DBUILD_TESTING=ON"))
        << planned.out;
  }

  // The configuration `make build` makes has no test program to build; asked for, it has.
  // (-o deps: the Debian packages are checked by the build that runs this test.)
  const auto configure = [&](const std::string& tests) {
    const auto result =
        testing::runCommand({make, "-C", source, "-o", "deps", "configure", buildDir, tests});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return testing::readFile(build / "build.ninja");
  };
  const std::string programs = configure("TESTS=OFF");
  EXPECT_TRUE(contains(programs, "build orvallo:")) << "no driver target";
  EXPECT_FALSE(contains(programs, "tests_tools"));
  EXPECT_TRUE(contains(configure("TESTS=ON"), "tests_tools"));
}

// `make test` runs the suite inside the test services, and on CI (CI=true, as .ci/run runs it)
// a compiler warning fails the build; elsewhere warnings are shown only.
TEST(MakeTargets, TestRunsWithTheTestServicesAndCiTurnsWarningsIntoErrors) {
  const std::string make = testing::findProgram("make");
  if (make.empty()) GTEST_SKIP() << "make is not installed";
  const std::string source = testing::sourceDir().string();
  TempDir build;
  const std::string buildDir = "BUILD_DIR=" + build.path().string();

  const struct {
    const char* target;
    const char* ci;
    const char* werror;
  } cases[] = {{"test", "CI=true", "ON"},
               {"build", "CI=true", "ON"},
               {"test", "CI=", "OFF"},
               {"test", "CI=false", "OFF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.ci);
    const auto planned = testing::runCommand({make, "-n", "-C", source, c.target, buildDir, c.ci});
    ASSERT_EQ(planned.exitCode, 0) << planned.err;
    EXPECT_TRUE(contains(planned.out, std::string("-DCMAKE_COMPILE_WARNING_AS_ERROR=") + c.werror))
        << planned.out;
  }

  const auto planned = testing::runCommand({make, "-n", "-C", source, "test", buildDir});
  ASSERT_EQ(planned.exitCode, 0) << planned.err;
  EXPECT_TRUE(
      contains(planned.out, "scripts/test-services.sh ctest --test-dir " + build.path().string()))
      << planned.out;
}

}  // namespace
}  // namespace orvallo

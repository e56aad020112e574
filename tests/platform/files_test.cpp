#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>

#include "platform/app_data_directory.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "support/fifo.h"
#include "support/test_paths.h"

namespace orvallo::files {
namespace {

using orvallo::testing::TempDir;

TEST(Files, TellsAbsentApartFromUnreadable) {
  TempDir dir;
  testing::writeFile(dir / "plain", "data");
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::filesystem::path path;
    ReadStatus status;
  } cases[] = {
      {dir / "plain", ReadStatus::ok},
      {dir / "missing", ReadStatus::absent},
      {dir / "folder", ReadStatus::unreadable},
      {dir / "plain" / "child", ReadStatus::unreadable},  // a path through a regular file
  };
  for (const auto& c : cases) EXPECT_EQ(readFile(c.path).status, c.status) << c.path;
  EXPECT_EQ(readFile(dir / "plain").data, "data");
}

TEST(Files, AFileBeyondTheReadersBoundIsRefusedUnread) {
  TempDir dir;
  testing::writeFile(dir / "plain", "data");
  const ReadResult small = readFile(dir / "plain", 3);
  EXPECT_EQ(small.status, ReadStatus::unreadable);
  EXPECT_EQ(small.error, std::make_error_code(std::errc::file_too_large));
  EXPECT_EQ(readFile(dir / "plain", 4).data, "data");
  // A sparse file: large to the reader, nothing on disk.
  std::filesystem::resize_file(dir / "plain", kSmallFileLimit + 1);
  EXPECT_EQ(readFile(dir / "plain").error, std::make_error_code(std::errc::file_too_large));
}

TEST(Files, UnreadableWithoutPermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  testing::writeFile(dir / "secret", "x");
  std::filesystem::permissions(dir / "secret", std::filesystem::perms::none);
  EXPECT_EQ(readFile(dir / "secret").status, ReadStatus::unreadable);
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  writeFileAtomically(dir / "f.json", "first");
  writeFileAtomically(dir / "f.json", "second, longer");
  EXPECT_EQ(readFile(dir / "f.json").data, "second, longer");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(Files, AtomicWriteFailsOnMissingFolderAndOverAFolder) {
  TempDir dir;
  EXPECT_THROW(writeFileAtomically(dir / "no" / "f.json", "x"), FileError);
  std::filesystem::create_directory(dir / "taken");
  EXPECT_THROW(writeFileAtomically(dir / "taken", "x"), FileError);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
}

TEST(Files, AFifoOrALinkWhereLinksAreRefusedIsUnreadableAtOnce) {
  TempDir dir;
  testing::Fifo fifo(dir / "fifo");
  const auto start = std::chrono::steady_clock::now();
  const ReadResult read = readFile(fifo.path());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(read.status, ReadStatus::unreadable);
  EXPECT_EQ(read.error, std::make_error_code(std::errc::invalid_argument));
  EXPECT_EQ(fifo.releases(), 0) << "the reader waited for a writer";

  testing::writeFile(dir / "target", "data");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  EXPECT_EQ(readFile(dir / "link").data, "data");
  EXPECT_EQ(readFile(dir / "link", kSmallFileLimit, Links::refuse).status, ReadStatus::unreadable);
  EXPECT_EQ(readFile(dir / "target", kSmallFileLimit, Links::refuse).data, "data");
}

// Sets the process's umask for the life of the object.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Files, WrittenFilesAndCreatedFoldersArePrivateWhateverTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    std::filesystem::path data;
    {
      Umask umask(mask);
      createDirectories(dir / "a" / "b");
      writeFileAtomically(dir / "a" / "b" / "f.json", "x");
      writeFileAtomically(dir / "a" / "b" / "f.json", "y");  // a replacement too
      const std::string saved = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
      ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
      data = appDataDirectory();
      ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    }
    EXPECT_EQ(modeOf(dir / "a"), 0700u);
    EXPECT_EQ(modeOf(dir / "a" / "b"), 0700u);
    EXPECT_EQ(modeOf(dir / "a" / "b" / "f.json"), 0600u);
    EXPECT_EQ(modeOf(data), 0700u);
  }
}

TEST(Files, AnExistingFolderKeepsItsMode) {
  TempDir dir;
  std::filesystem::create_directory(dir / "shared");
  ::chmod((dir / "shared").c_str(), 0755);
  createDirectories(dir / "shared" / "mine");
  EXPECT_EQ(modeOf(dir / "shared"), 0755u);
  EXPECT_EQ(modeOf(dir / "shared" / "mine"), 0700u);
  testing::writeFile(dir / "file", "x");
  EXPECT_THROW(createDirectories(dir / "file" / "below"), FileError);
}

int refuseWith(int error) {
  errno = error;
  return -1;
}
template <int Error>
int renameFails(const char*, const char*) {
  return refuseWith(Error);
}

TEST(Files, MovingWithoutReplacingFallsBackToALinkWhereTheFlagIsUnsupported) {
  struct Case {
    const char* name;
    RenameNoReplace call;
    bool fallsBack;
  } cases[] = {
      {"supported", systemRenameNoReplace, false},
      {"EINVAL (NFS, CIFS, FUSE)", renameFails<EINVAL>, true},
      {"ENOSYS", renameFails<ENOSYS>, true},
      {"EOPNOTSUPP", renameFails<EOPNOTSUPP>, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::writeFile(dir / "from", "moved");
    EXPECT_FALSE(moveWithoutReplacing(dir / "from", dir / "to", c.call));
    EXPECT_FALSE(std::filesystem::exists(dir / "from"));
    EXPECT_EQ(testing::readFile(dir / "to"), "moved");

    // An existing file is never replaced, by either way.
    testing::writeFile(dir / "again", "second");
    EXPECT_EQ(moveWithoutReplacing(dir / "again", dir / "to", c.call), std::errc::file_exists);
    EXPECT_EQ(testing::readFile(dir / "to"), "moved");
    EXPECT_EQ(testing::readFile(dir / "again"), "second");
  }
  // Any other refusal is the answer, with nothing tried in its place.
  TempDir dir;
  testing::writeFile(dir / "from", "x");
  EXPECT_EQ(moveWithoutReplacing(dir / "from", dir / "to", renameFails<EACCES>),
            std::errc::permission_denied);
  EXPECT_TRUE(std::filesystem::exists(dir / "from"));
  EXPECT_FALSE(std::filesystem::exists(dir / "to"));
}

TEST(Files, RemovesOnlyTheLeftoversOfInterruptedWrites) {
  TempDir dir;
  const std::set<std::string> leftovers = {".history-v2.json.tmp-a1B2c3", ".x.tmp-ZZZZZZ"};
  const std::set<std::string> kept = {
      "history-v2.json", ".history-v2.json",  "history-v2.json.tmp-a1B2c3",
      "..tmp-a1B2c3",    ".x.tmp-a1B2c",      ".x.tmp-a1B2c3d",
      ".x.tmp-a1B2-3",   ".x.tmp-a1B2c3.bak", ".x.TMP-a1B2c3",
  };
  for (const auto& name : leftovers) testing::writeFile(dir / name, "old");
  for (const auto& name : kept) testing::writeFile(dir / name, "keep");
  std::filesystem::create_directory(dir / ".folder.tmp-abcdef");
  testing::writeFile(dir / "elsewhere", "target");
  std::filesystem::create_symlink(dir / "elsewhere", dir / ".link.tmp-abcdef");
  testing::writeFile(dir / "sub" / ".y.tmp-abcdef", "below");

  EXPECT_EQ(removeLeftoverTemporaryFiles(dir.path()), 2);
  for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".folder.tmp-abcdef"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".link.tmp-abcdef"));
  EXPECT_TRUE(std::filesystem::exists(dir / "sub" / ".y.tmp-abcdef"));
  EXPECT_EQ(removeLeftoverTemporaryFiles(dir / "missing"), 0);
}

TEST(Paths, DataHomeFollowsXdgDataHome) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(paths::dataHome(), "/srv/data");
  ::setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(paths::dataHome().filename(), "share");
  if (saved)
    ::setenv("XDG_DATA_HOME", saved, 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace orvallo::files

// What only the sync-folder backend has: the settings file, the account marker, the files it
// writes and ignores, and several processes saving into one folder.
#include "history/cloud/sync_folder_cloud.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <set>
#include <thread>

#include "cloud_backends.h"
#include "platform/files.h"
#include "platform/uuid.h"
#include "support/fifo.h"

namespace orvallo::cloud {
namespace {

namespace fs = std::filesystem;
using orvallo::testing::readFile;
using orvallo::testing::TempDir;
using orvallo::testing::writeFile;

const ZoneId kZone{"TestZoneV1"};
const std::string kType = "TestRecordV1";

// Builds the only record shape the backend accepts here: type kType in kZone with one bytes field
// named payload; tag is the change tag to send, absent for a new record.
Record makeRecord(const std::string& name, const std::string& payload,
                  std::optional<std::string> tag = std::nullopt) {
  Record r(kType, {name, kZone});
  r.setValue("payload", Bytes{payload});
  r.setChangeTag(std::move(tag));
  return r;
}

// Lists every path below folder; the error_code overload makes a missing or unreadable folder give
// an empty list instead of throwing.
std::vector<fs::path> entriesOf(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec)) out.push_back(e.path());
  return out;
}

TEST(SyncFolderSettings, KeepsOneAbsolutePathAndReadsAnythingElseAsNone) {
  TempDir dir;
  // The settings file sits in a data folder that does not exist yet, so folder() reads as none
  // before anything is written.
  const SyncFolderSettings settings(dir / "data" / "sync-folder.json");
  EXPECT_EQ(settings.folder(), std::nullopt);
  settings.setFolder(fs::path("/media/sync/notes"));
  // The setting is stored as a JSON string holding the absolute path.
  EXPECT_EQ(readFile(settings.file()), "\"/media/sync/notes\"");
  EXPECT_EQ(settings.folder(), fs::path("/media/sync/notes"));
  // A relative path is rejected and leaves the stored folder as it was.
  EXPECT_THROW(settings.setFolder(fs::path("relative/path")), std::invalid_argument);
  EXPECT_EQ(settings.folder(), fs::path("/media/sync/notes"));

  // JSON null, a relative path string, an object, invalid text and a number all read back as no
  // folder.
  for (const char* content : {"null", "\"relative\"", "{\"folder\":\"/x\"}", "not json", "42"}) {
    writeFile(settings.file(), content);
    EXPECT_EQ(settings.folder(), std::nullopt) << content;
  }
  settings.setFolder(std::nullopt);
  EXPECT_EQ(settings.folder(), std::nullopt);
}

TEST(SyncFolderSettings, DefaultFileLivesInTheDataFolder) {
  const fs::path file = SyncFolderSettings::defaultFile();
  EXPECT_EQ(file.filename(), "sync-folder.json");
  EXPECT_EQ(file.parent_path().filename(), "Orvallo");
}

class SyncFolderAccount : public ::testing::Test {
 protected:
  // A fresh settings object on each call, but always over the same file, so every cloud built from
  // it shares one setting.
  SyncFolderSettings settings() const {
    return SyncFolderSettings(dir / "data" / "sync-folder.json");
  }
  fs::path folder() const { return dir / "Sync"; }
  // The account marker: account.json in the container's folder inside the sync folder.
  fs::path marker() const { return folder() / defaultContainerIdentifier() / "account.json"; }
  AccountStatus status(SyncFolderCloud& cloud) {
    return cloud.container(defaultContainerIdentifier())->accountStatus({});
  }
  TempDir dir;
};

TEST_F(SyncFolderAccount, StatusFollowsFolderAndMarkerAndNeverWrites) {
  SyncFolderCloud cloud(settings());
  EXPECT_EQ(status(cloud), AccountStatus::noAccount);  // no folder chosen

  cloud.setFolder(folder());
  EXPECT_EQ(status(cloud), AccountStatus::temporarilyUnavailable);  // chosen, but not there

  fs::create_directories(folder());
  EXPECT_EQ(status(cloud), AccountStatus::noAccount);  // an empty mount point
  // An empty mount point has no account, so creating a zone must fail and leave the folder
  // untouched.
  auto db = cloud.container(defaultContainerIdentifier())->privateDatabase();
  EXPECT_THROW(db->saveZone(kZone, {}), CloudError);
  EXPECT_TRUE(entriesOf(folder()).empty()) << "nothing may be written before the set-up";

  // A quoted UUID text makes the account available; invalid JSON, a number or an empty string
  // leave the status undetermined.
  struct Case {
    const char* marker;
    AccountStatus expected;
  } cases[] = {
      {"\"4C1D7E1A-0000-4000-8000-000000000001\"", AccountStatus::available},
      {"not json", AccountStatus::couldNotDetermine},
      {"42", AccountStatus::couldNotDetermine},
      {"\"\"", AccountStatus::couldNotDetermine},
  };
  for (const Case& c : cases) {
    writeFile(marker(), c.marker);
    EXPECT_EQ(status(cloud), c.expected) << c.marker;
  }
  // The marker is replaced by a directory of the same name, so reading it as a file fails.
  fs::remove(marker());
  fs::create_directory(marker());  // unreadable
  EXPECT_EQ(status(cloud), AccountStatus::couldNotDetermine);
}

TEST_F(SyncFolderAccount, SetUpWritesTheMarkerOnceAndOtherMachinesAdoptIt) {
  SyncFolderCloud cloud(settings());
  int signals = 0;
  // Counts accountChanged emissions; the failed set-ups below add none.
  cloud.accountChanged().connect([&] { ++signals; });
  EXPECT_THROW(cloud.setUpAccount(defaultContainerIdentifier()), CloudError);  // no folder chosen
  cloud.setFolder(folder());
  // Set-up never creates the chosen folder itself, as the next check confirms.
  EXPECT_THROW(cloud.setUpAccount(defaultContainerIdentifier()), CloudError);  // folder missing
  EXPECT_FALSE(fs::exists(folder()));

  fs::create_directories(folder());
  // With the folder present, set-up writes a new UUID as the marker and returns it.
  const std::string id = cloud.setUpAccount(defaultContainerIdentifier());
  EXPECT_TRUE(Uuid::parse(id).has_value());
  EXPECT_EQ(readFile(marker()), "\"" + id + "\"");
  EXPECT_EQ(cloud.container(defaultContainerIdentifier())->userRecordName({}), id);
  // A second set-up returns the same identifier instead of writing a new one, yet still signals:
  // one folder change plus two set-ups gives three.
  EXPECT_EQ(cloud.setUpAccount(defaultContainerIdentifier()), id);
  EXPECT_EQ(signals, 3);  // one folder change, two set-ups

  // A second machine whose copy of the folder already holds the marker keeps that account.
  TempDir other;
  // The other machine's folder is built by copying the marker, as a sync tool would.
  fs::create_directories(other / "Sync" / defaultContainerIdentifier());
  fs::copy_file(marker(), other / "Sync" / defaultContainerIdentifier() / "account.json");
  SyncFolderCloud second(SyncFolderSettings(other / "sync-folder.json"));
  second.setFolder(other / "Sync");
  EXPECT_EQ(second.setUpAccount(defaultContainerIdentifier()), id);

  // An unreadable marker is never replaced.
  writeFile(marker(), "{broken");
  // Set-up refuses to go on over a marker it cannot parse rather than writing a new one.
  EXPECT_THROW(cloud.setUpAccount(defaultContainerIdentifier()), CloudError);
  EXPECT_EQ(readFile(marker()), "{broken");
}

TEST_F(SyncFolderAccount, ContainerIdentifiersMustBePlainFolderNames) {
  SyncFolderCloud cloud(settings());
  fs::create_directories(folder());
  cloud.setFolder(folder());
  // Empty, dot-dot, hidden, nested and escaping names; each must be refused before any path is
  // built from it.
  for (const char* identifier : {"", "..", ".hidden", "a/b", "../escape"}) {
    try {
      cloud.container(identifier)->accountStatus({});
      ADD_FAILURE() << identifier;
    } catch (const CloudError& e) {
      EXPECT_EQ(e.code(), static_cast<int>(ErrorCode::badContainer)) << identifier;
    }
    EXPECT_THROW(cloud.setUpAccount(identifier), CloudError) << identifier;
  }
  EXPECT_TRUE(entriesOf(folder()).empty());
  // ../escape taken from the sync folder would land at dir/escape, so its absence shows nothing
  // escaped.
  EXPECT_FALSE(fs::exists(dir / "escape"));
}

class SyncFolderRecords : public ::testing::Test {
 protected:
  // Every test in this fixture starts with the zone already saved.
  void SetUp() override { db()->saveZone(kZone, {}); }
  std::shared_ptr<Database> db() { return backend.database(); }
  // The zone's folder: the zone name inside the backend's container folder.
  fs::path zone() const { return backend.container() / kZone.zoneName; }
  testing::FolderBackend backend;
};

TEST_F(SyncFolderRecords, OneFileHoldsThePayloadAndItsDigestIsTheTag) {
  const std::string name = Uuid::random().toString();
  // Saved without a change tag, so this is a create.
  const auto saved = db()->saveRecords({makeRecord(name, "abc")}, {}).at(0);
  ASSERT_TRUE(saved.record.has_value());
  // The file is named record name, dot, type, and holds only the raw payload bytes.
  EXPECT_EQ(readFile(zone() / (name + "." + kType)), "abc");
  // SHA-256 of "abc".
  EXPECT_EQ(saved.record->changeTag(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(SyncFolderRecords, RefusesRecordsAFolderCannotHold) {
  // Four records the backend refuses: a lower-case record name, a text payload instead of bytes,
  // an extra field, and a record type containing a dot.
  const Record lowerCase = makeRecord("abcdef01-0000-4000-8000-000000000000", "x");
  Record textPayload(kType, {Uuid::random().toString(), kZone});
  textPayload.setValue("payload", std::string("text"));
  Record extraField = makeRecord(Uuid::random().toString(), "x");
  extraField.setValue("other", 1.0);
  Record badType("Bad.Type", {Uuid::random().toString(), kZone});
  badType.setValue("payload", Bytes{"x"});
  for (const auto& r : db()->saveRecords({lowerCase, textPayload, extraField, badType}, {})) {
    ASSERT_TRUE(r.error.has_value()) << r.recordId.recordName;
    EXPECT_EQ(r.error->code(), static_cast<int>(ErrorCode::invalidArguments));
  }
  // None of the refused records leaves a file that a read could find.
  EXPECT_TRUE(db()->fetchZoneChanges(kZone, std::nullopt, 200, {}).modifications.empty());
}

TEST_F(SyncFolderRecords, TemporaryFilesAndConflictCopiesAreInvisible) {
  const std::string name = Uuid::random().toString();
  ASSERT_TRUE(db()->saveRecords({makeRecord(name, "real")}, {}).at(0).record);
  // Token taken before any noise is written, so the read since it must report nothing.
  const ChangeToken token = db()->fetchZoneChanges(kZone, std::nullopt, 200, {}).token;
  // The record name in lower case, which the scan must not take for the record.
  const std::string lower = [&] {
    std::string s = name;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }();
  const std::vector<std::string> foreign = {
      "." + name + "." + kType + ".tmp-a1B2c3",                  // our own temporary file
      ".syncthing." + name + "." + kType + ".tmp",               // Syncthing
      "~syncthing~" + name + "." + kType + ".tmp",               // Syncthing on Windows
      name + ".sync-conflict-20250101-120000-ABCDEFG." + kType,  // Syncthing conflict
      name + " (conflicted copy 2025-01-01 120000)." + kType,    // Nextcloud
      name + " (Jane's conflicted copy 2025-01-01)." + kType,    // Dropbox
      "." + name + "." + kType + ".~1a2b3c",                     // Nextcloud download
      lower + "." + kType,                                       // not the record name
      name + "." + kType + ".part",                              // partial download
      name,                                                      // no type
      "desktop.ini",
  };
  // Each noise file is written straight into the zone folder, past the database.
  for (const std::string& f : foreign) writeFile(zone() / f, "noise");

  const ZoneChanges all = db()->fetchZoneChanges(kZone, std::nullopt, 200, {});
  ASSERT_EQ(all.modifications.size(), 1u);
  EXPECT_EQ(all.modifications[0].recordId.recordName, name);
  // Read since the earlier token, the noise shows up neither as a change nor as a deletion.
  const ZoneChanges since = db()->fetchZoneChanges(kZone, token, 200, {});
  EXPECT_TRUE(since.modifications.empty());
  EXPECT_TRUE(since.deletions.empty());
}

TEST_F(SyncFolderRecords, APageOfLargeRecordsEndsEarly) {
  // 30 records of 800,000 bytes: the first page ends with the record that reaches 16 MiB.
  std::set<std::string> names;
  for (int i = 0; i < 30; ++i) {
    const std::string name = Uuid::random().toString();
    names.insert(name);
    ASSERT_TRUE(db()->saveRecords({makeRecord(name, std::string(800000, 'x'))}, {}).at(0).record);
  }
  std::set<std::string> read;
  std::vector<size_t> pages;
  std::optional<ChangeToken> token;
  // Follows pages while moreComing is set, passing each page's token to the next request.
  for (bool more = true; more;) {
    const ZoneChanges page = db()->fetchZoneChanges(kZone, token, 200, {});
    pages.push_back(page.modifications.size());
    for (const RecordResult& m : page.modifications) read.insert(m.recordId.recordName);
    token = page.token;
    more = page.moreComing;
  }
  // 16 MiB is 16,777,216 bytes: 20 records make 16,000,000, still under it, and the 21st brings
  // 16,800,000, so the first page holds 21 and the remaining 9 follow; the 200-record limit is
  // never reached.
  EXPECT_EQ(pages, (std::vector<size_t>{21, 9}));
  EXPECT_EQ(read, names);
}

TEST_F(SyncFolderRecords, TheLockHolderRemovesOnlyItsOwnLeftoverTemporaries) {
  // A file outside the zone, to show that removing leftovers never follows a link to it.
  TempDir outside;
  writeFile(outside / "target", "elsewhere");
  const std::string record = Uuid::random().toString() + "." + kType;
  // What an interrupted save leaves: this user's regular file named for a record file.
  const std::vector<std::string> leftovers = {
      "." + record + ".tmp-a1B2c3",
      "." + Uuid::random().toString() + ".OtherTypeV2.tmp-000000",
  };
  const std::vector<std::string> kept = {
      ".account.json.tmp-a1B2c3",                      // not a record file's temporary
      "." + record + ".tmp-a1B2c",                     // not mkstemp's six characters
      "." + record + ".tmp-a1B2c3.bak",                //
      ".syncthing." + record + ".tmp",                 // the sync tool's own
      record + ".tmp-a1B2c3",                          // no leading dot
      ".orvallo-lock.tmp-a1B2c3",                      //
      "." + Uuid::random().toString() + ".tmp-abcdef"  // a record name without a type
  };
  for (const std::string& name : leftovers) writeFile(zone() / name, "cut short");
  for (const std::string& name : kept) writeFile(zone() / name, "keep");
  // A symbolic link, a directory and another owner's file each carry a leftover's name; none of
  // them may be removed.
  const std::string link = "." + Uuid::random().toString() + "." + kType + ".tmp-link00";
  fs::create_symlink(outside / "target", zone() / link);
  const std::string folder = "." + Uuid::random().toString() + "." + kType + ".tmp-fold00";
  fs::create_directory(zone() / folder);
  const std::string othersName = "." + Uuid::random().toString() + "." + kType + ".tmp-other0";
  writeFile(zone() / othersName, "another user's");
  // Only the root user can give a file away; otherwise the check on another owner's file below is
  // skipped.
  const bool chowned =
      ::geteuid() == 0 && ::chown((zone() / othersName).c_str(), 65534, 65534) == 0;

  // Reading the zone never removes anything; a save, under the lock, does.
  db()->fetchZoneChanges(kZone, std::nullopt, 200, {});
  for (const std::string& name : leftovers) EXPECT_TRUE(fs::exists(zone() / name)) << name;
  // After one successful save every leftover is gone and every kept name survives.
  ASSERT_TRUE(db()->saveRecords({makeRecord(Uuid::random().toString(), "x")}, {}).at(0).record);
  for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(zone() / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(zone() / name)) << name;
  // The link itself stays, and its target keeps its contents.
  EXPECT_TRUE(fs::is_symlink(zone() / link));
  EXPECT_EQ(readFile(outside / "target"), "elsewhere");
  EXPECT_TRUE(fs::is_directory(zone() / folder));
  if (chowned) {
    EXPECT_TRUE(fs::exists(zone() / othersName)) << "another user's file";
  }
}

TEST_F(SyncFolderRecords, LinksSpecialFilesAndOversizedRecordsAreLeftOutUnreadAndUnblocked) {
  const std::string good = Uuid::random().toString();
  ASSERT_TRUE(db()->saveRecords({makeRecord(good, "real")}, {}).at(0).record);
  TempDir outside;
  writeFile(outside / "payload", "from elsewhere");
  const auto path = [&](const std::string& name) { return zone() / (name + "." + kType); };
  const std::string fifoName = Uuid::random().toString();
  const std::string linkName = Uuid::random().toString();
  const std::string largeName = Uuid::random().toString();
  const std::string limitName = Uuid::random().toString();
  // A FIFO under a record's file name; opening it for reading would block until a writer appears.
  orvallo::testing::Fifo fifo(path(fifoName));
  fs::create_symlink(outside / "payload", path(linkName));
  writeFile(path(largeName), "x");
  fs::resize_file(path(largeName), 62 << 20);  // sparse: large to a reader, nothing on disk
  // Exactly kPayloadLimit bytes, which the scan already treats as too large.
  writeFile(path(limitName), std::string(kPayloadLimit, 'x'));

  // A scan that blocked on the FIFO or read the whole sparse file would break this one-second
  // bound.
  const auto start = std::chrono::steady_clock::now();
  const ZoneChanges all = db()->fetchZoneChanges(kZone, std::nullopt, 200, {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(fifo.releases(), 0) << "the scan waited on the FIFO";
  // Maps each reported name to whether its record could be read: the left-out files still appear,
  // but without a record.
  std::map<std::string, bool> readable;
  for (const RecordResult& m : all.modifications)
    readable[m.recordId.recordName] = m.record.has_value();
  EXPECT_EQ(readable, (std::map<std::string, bool>{{good, true},
                                                   {fifoName, false},
                                                   {linkName, false},
                                                   {largeName, false},
                                                   {limitName, false}}));
  // Once a left-out file becomes a record, it is reported again.
  fs::remove(path(largeName));
  writeFile(path(largeName), "small now");
  // Since the earlier token, the replaced file is the only change, and it now carries a readable
  // record.
  const ZoneChanges since = db()->fetchZoneChanges(kZone, all.token, 200, {});
  ASSERT_EQ(since.modifications.size(), 1u);
  EXPECT_TRUE(since.modifications[0].record.has_value());

  // Nothing is written that a reader would leave out.
  const auto tooLarge = db()->saveRecords(
      {makeRecord(Uuid::random().toString(), std::string(kPayloadLimit, 'y'))}, {});
  ASSERT_TRUE(tooLarge.at(0).error.has_value());
  EXPECT_EQ(tooLarge.at(0).error->code(), static_cast<int>(ErrorCode::invalidArguments));
  // A save over a linked record neither reads nor writes through the link.
  EXPECT_TRUE(db()->saveRecords({makeRecord(linkName, "mine")}, {}).at(0).error.has_value());
  EXPECT_EQ(readFile(outside / "payload"), "from elsewhere");
}

TEST_F(SyncFolderRecords, AZoneContainerOrLockFileThatIsALinkIsNeverFollowed) {
  TempDir outside;
  const std::string name = Uuid::random().toString();

  // The lock file points at a file of this user elsewhere: a save must not create it.
  fs::create_symlink(outside / "victim", zone() / ".orvallo-lock");
  // With the lock file a link, the save fails as a whole instead of per record.
  EXPECT_THROW(db()->saveRecords({makeRecord(name, "x")}, {}), CloudError);
  EXPECT_FALSE(fs::exists(outside / "victim"));
  // Removed so that the next part starts with a usable lock file.
  fs::remove(zone() / ".orvallo-lock");

  // The zone folder is a link to another folder: nothing is read from or written there.
  fs::create_directories(outside / "zone");
  writeFile(outside / "zone" / (name + "." + kType), "planted");
  // The real zone folder is swapped for a link to a folder that holds a planted record.
  fs::remove_all(zone());
  fs::create_directory_symlink(outside / "zone", zone());
  EXPECT_THROW(db()->fetchZone(kZone, {}), CloudError);
  EXPECT_THROW(db()->fetchZoneChanges(kZone, std::nullopt, 200, {}), CloudError);
  EXPECT_THROW(db()->saveZone(kZone, {}), CloudError);
  const std::string other = Uuid::random().toString();
  // Through the linked zone folder, the save reports a per-record failure instead of throwing.
  EXPECT_FALSE(db()->saveRecords({makeRecord(other, "x")}, {}).at(0).record.has_value());
  EXPECT_FALSE(fs::exists(outside / "zone" / (other + "." + kType)));

  // The container is a link: the account cannot be read, whatever its target holds.
  fs::create_directories(outside / "container");
  // The link target gets a copy of the valid marker, so only the link itself can explain the
  // failed read.
  fs::copy_file(backend.container() / "account.json", outside / "container" / "account.json");
  fs::remove_all(backend.container());
  fs::create_directory_symlink(outside / "container", backend.container());
  const auto container = backend.service().container(defaultContainerIdentifier());
  EXPECT_EQ(container->accountStatus({}), AccountStatus::couldNotDetermine);
  EXPECT_THROW(backend.cloud->setUpAccount(defaultContainerIdentifier()), CloudError);
  EXPECT_THROW(db()->saveZone(kZone, {}), CloudError);
  // No zone folder was created through the link.
  EXPECT_FALSE(fs::exists(outside / "container" / kZone.zoneName));
}

// Forks a child that runs the body against its own SyncFolderCloud on the same folder and
// exits with the body's result.
pid_t forkChild(const testing::FolderBackend& backend, const std::function<int(Database&)>& body) {
  const pid_t pid = ::fork();
  // In the child: build a separate cloud from the backend's settings, run body, and leave with
  // _exit so the exit handlers and buffered output copied from the parent do not run a second
  // time.
  if (pid == 0) {
    // Any exception from building the cloud or from the body turns into exit code 98.
    int code = 99;
    try {
      SyncFolderCloud cloud(backend.settings());
      code = body(*cloud.container(defaultContainerIdentifier())->privateDatabase());
    } catch (...) {
      code = 98;
    }
    ::_exit(code);
  }
  return pid;
}

// Returns the child's exit code, or the negated signal number if a signal ended it, so a SIGKILL
// gives -SIGKILL.
int waitForChild(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST_F(SyncFolderRecords, TwoProcessesCreatingOneRecordAtOnceExactlyOneWins) {
  // Twenty rounds, each with a new record name, give the race several chances to go wrong.
  for (int round = 0; round < 20; ++round) {
    const std::string name = Uuid::random().toString();
    // The pipe is a start gate: each child closes its copy of the write end and blocks in read
    // until every copy, the parent's last, is closed and read returns end of file.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child)
      children.push_back(forkChild(backend, [&, child](Database& db) {
        ::close(gate[1]);
        char c;
        (void)::read(gate[0], &c, 1);  // both start when the parent closes the gate
        // Both children create the same name with no change tag, so at most one create can
        // succeed.
        const auto result =
            db.saveRecords({makeRecord(name, "child " + std::to_string(child))}, {}).at(0);
        if (result.record) return 0;
        // Only success (0) and the code 14 expected of the loser pass through; any other failure
        // becomes 1.
        return result.error->code() == 14 ? 14 : 1;
      }));
    ::close(gate[0]);
    ::close(gate[1]);
    std::multiset<int> codes;
    for (pid_t pid : children) codes.insert(waitForChild(pid));
    // Every round needs exactly one winner and one loser reporting code 14.
    EXPECT_EQ(codes, (std::multiset<int>{0, 14})) << "round " << round;
  }
}

TEST_F(SyncFolderRecords, AProcessKilledWhileSavingLeavesOnlyWholeFiles) {
  // Each payload is half a megabyte of one letter and its length, so a cut is visible.
  const auto payload = [](char letter) {
    std::string p(1 << 19, letter);
    return p + "|" + std::to_string(p.size());
  };
  // True only when the text after the last bar equals the bar's position, that is the length
  // before it, and every character before the bar matches the first; a cut or mixed file fails one
  // of these.
  const auto whole = [](const std::string& p) {
    const auto bar = p.rfind('|');
    return bar != std::string::npos && std::to_string(bar) == p.substr(bar + 1) &&
           p.find_first_not_of(p[0]) == bar;
  };
  for (int round = 0; round < 3; ++round) {
    int saved[2];
    ASSERT_EQ(::pipe(saved), 0);
    const pid_t pid = forkChild(backend, [&](Database& db) {
      ::close(saved[0]);
      // Five records, rewritten in turn with the next letter, over and over until the child is
      // killed.
      std::vector<std::string> names;
      for (int i = 0; i < 5; ++i) names.push_back(Uuid::random().toString());
      // Last change tag per record; the first lookup inserts an absent tag, so the first save of
      // each name is a create.
      std::map<std::string, std::optional<std::string>> tags;
      for (char letter = 'a';; letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1)) {
        for (const std::string& name : names) {
          const auto r = db.saveRecords({makeRecord(name, payload(letter), tags[name])}, {}).at(0);
          // A failed save keeps the older tag for the next attempt.
          if (r.record) tags[name] = r.record->changeTag();
        }
        // Signals only once, after the 'b' pass; setting saved[1] to -1 blocks a second signal.
        if (saved[1] >= 0 && letter == 'b') {
          // Every record has been written and rewritten once: the parent may kill us now.
          (void)::write(saved[1], "s", 1);
          ::close(saved[1]);
          saved[1] = -1;
        }
      }
      return 0;
    });
    ::close(saved[1]);
    char signal = 0;
    ASSERT_EQ(::read(saved[0], &signal, 1), 1) << "the child ended before saving";
    ::close(saved[0]);
    // Kill it wherever it is in its next saves.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(waitForChild(pid), -SIGKILL);
  }
  // After three killed writers, the parent's own database reads every record left in the zone.
  const ZoneChanges all = db()->fetchZoneChanges(kZone, std::nullopt, 200, {});
  EXPECT_GE(all.modifications.size(), 3u);
  for (const RecordResult& m : all.modifications) {
    ASSERT_TRUE(m.record.has_value()) << m.recordId.recordName;
    // Each surviving file must hold one complete payload, never a cut or a mix of two.
    EXPECT_TRUE(whole(std::get<Bytes>(*m.record->value("payload")).data)) << m.recordId.recordName;
  }
}

}  // namespace
}  // namespace orvallo::cloud

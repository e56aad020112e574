// One instance per data folder: the lock file, and a later start handing its message over
// the local socket.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStringList>

#include <gtest/gtest.h>

#include "app/instance/single_instance.h"
#include "app/instance/single_instance_lock.h"
#include "support/test_paths.h"

namespace orvallo {
namespace {

using namespace std::chrono_literals;

constexpr char kReceiptForTest[] = "ok\n";

// Runs the event loop until the future is ready (the first instance answers on this thread).
template <class T>
T awaitWhileServing(std::future<T>& future) {
  QElapsedTimer timer;
  timer.start();
  while (future.wait_for(5ms) != std::future_status::ready && timer.elapsed() < 10000) {
    QCoreApplication::processEvents();
  }
  return future.get();
}

TEST(SingleInstanceLock, OneHolderAtATime) {
  using R = SingleInstanceLock::Result;
  testing::TempDir folder;
  SingleInstanceLock first(folder.path() / "data" / "instance.lock");
  ASSERT_EQ(first.tryLock(), R::acquired);
  SingleInstanceLock second(folder.path() / "data" / "instance.lock");
  EXPECT_EQ(second.tryLock(), R::heldByAnother);
  // Another data folder is another instance.
  SingleInstanceLock other(folder.path() / "other" / "instance.lock");
  EXPECT_EQ(other.tryLock(), R::acquired);
  struct stat info {};
  ASSERT_EQ(::stat((folder.path() / "data" / "instance.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  first.unlock();
  EXPECT_EQ(second.tryLock(), R::acquired);
}

TEST(SingleInstance, ALaterStartHandsItsMessagesToTheFirst) {
  testing::TempDir folder;
  SingleInstance first(folder.path());
  ASSERT_TRUE(first.claim());
  EXPECT_TRUE(first.isPrimary());
  EXPECT_TRUE(first.lock().isHeld());
  QStringList received;
  QObject::connect(&first, &SingleInstance::messageReceived,
                   [&](const QString& message) { received << message; });

  for (const QString& message :
       {QString("orvallo://dictate/setup"), QString("show"), QString("parlanto://dictate?q=é")}) {
    SingleInstance second(folder.path());
    EXPECT_FALSE(second.claim());
    EXPECT_FALSE(second.isPrimary());
    auto delivered = std::async(std::launch::async, [&] { return second.handOver(message); });
    EXPECT_TRUE(awaitWhileServing(delivered));
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(received, QStringList({"orvallo://dictate/setup", "show", "parlanto://dictate?q=é"}));
}

TEST(SingleInstance, HandOverWaitsForAFirstInstanceThatIsStillStarting) {
  testing::TempDir folder;
  // The lock is taken, the socket not yet listening.
  SingleInstanceLock lock(folder.path() / "instance.lock");
  ASSERT_EQ(lock.tryLock(), SingleInstanceLock::Result::acquired);
  SingleInstance second(folder.path());
  EXPECT_FALSE(second.claim());
  auto delivered = std::async(std::launch::async, [&] { return second.handOver("show", 5s); });
  std::this_thread::sleep_for(300ms);
  lock.unlock();
  SingleInstance first(folder.path());
  ASSERT_TRUE(first.claim());
  QString received;
  QObject::connect(&first, &SingleInstance::messageReceived,
                   [&](const QString& message) { received = message; });
  EXPECT_TRUE(awaitWhileServing(delivered));
  QCoreApplication::processEvents();
  EXPECT_EQ(received, "show");
}

TEST(SingleInstance, NobodyListeningMeansNoHandOver) {
  testing::TempDir folder;
  SingleInstanceLock lock(folder.path() / "instance.lock");
  ASSERT_EQ(lock.tryLock(), SingleInstanceLock::Result::acquired);
  SingleInstance second(folder.path());
  EXPECT_FALSE(second.claim());
  EXPECT_FALSE(second.handOver("show", 300ms));
}

TEST(SingleInstance, ALeftoverSocketFileIsReplaced) {
  testing::TempDir folder;
  QString path;
  {
    SingleInstance earlier(folder.path());
    path = earlier.socketPath();
  }
  testing::writeFile(path.toStdString(), "stale");
  SingleInstance first(folder.path());
  ASSERT_TRUE(first.claim());
  QLocalSocket socket;
  socket.connectToServer(path);
  EXPECT_TRUE(socket.waitForConnected(1000));
}

TEST(SingleInstance, AFolderWithoutALockFileStillStarts) {
  testing::TempDir folder;
  // A plain file where the data folder should be: no lock file can be made there.
  testing::writeFile(folder / "data", "not a folder");
  SingleInstance instance(folder / "data");
  EXPECT_TRUE(instance.claim());
  EXPECT_TRUE(instance.isPrimary());
  EXPECT_FALSE(instance.lock().isHeld());
}

TEST(SingleInstance, WithoutARuntimeFolderTheSocketIsInAPrivateFolder) {
  testing::TempDir temporary;
  testing::ScopedVariable tmpdir("TMPDIR", temporary.path().c_str());
  testing::ScopedVariable runtime("XDG_RUNTIME_DIR", nullptr);
  const std::filesystem::path own = temporary / ("orvallo-" + std::to_string(::getuid()));
  testing::TempDir data;
  struct stat info {};

  {
    SingleInstance first(data.path());
    EXPECT_EQ(first.socketPath().toStdString().rfind(own.string() + "/", 0), 0U)
        << first.socketPath().toStdString();
    ASSERT_TRUE(first.claim());
    EXPECT_EQ(first.listenError(), QString());
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    SingleInstance second(data.path());
    EXPECT_FALSE(second.claim());
    auto delivered = std::async(std::launch::async, [&] { return second.handOver("show"); });
    EXPECT_TRUE(awaitWhileServing(delivered));
  }

  // A folder of ours that others may enter is closed to them first.
  ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
  {
    SingleInstance first(data.path());
    ASSERT_TRUE(first.claim());
    EXPECT_EQ(first.listenError(), QString());
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
  }

  // A link in its place (someone else's making) is not followed: no socket, and a reason.
  std::filesystem::remove_all(own);
  testing::TempDir elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.path(), own);
  SingleInstance first(data.path());
  EXPECT_TRUE(first.claim()) << "the application still starts";
  EXPECT_NE(first.listenError(), QString());
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST(SingleInstance, ARefusedSocketFolderIsNamedAndNoStartWaitsBehindIt) {
  const std::string own = "orvallo-" + std::to_string(::getuid());
  testing::TempDir elsewhere;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool asRoot;  // only root can make a folder for another user
  };
  const Case cases[] = {
      {"a link",
       [&](const auto& place) {
         std::filesystem::create_directory_symlink(elsewhere.path(), place);
       },
       false},
      {"a file", [](const auto& place) { testing::writeFile(place, ""); }, false},
      {"another user's folder",
       [](const auto& place) {
         std::filesystem::create_directory(place);
         ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asRoot && ::getuid() != 0) continue;
    testing::TempDir temporary;
    testing::ScopedVariable tmpdir("TMPDIR", temporary.path().c_str());
    testing::ScopedVariable runtime("XDG_RUNTIME_DIR", nullptr);
    const std::filesystem::path place = temporary / own;
    c.make(place);
    testing::TempDir data;
    SingleInstance first(data.path());
    ASSERT_TRUE(first.claim());
    EXPECT_NE(first.listenError(), QString());
    EXPECT_EQ(first.refusedSocketFolder().toStdString(), place.string());

    // A later start knows why it cannot hand over, without waiting for an answer.
    SingleInstance second(data.path());
    ASSERT_FALSE(second.claim());
    EXPECT_EQ(second.refusedSocketFolder().toStdString(), place.string());
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(second.handOver("show", 3s));
    EXPECT_LT(elapsed.elapsed(), 1000) << "it waited for an answer that cannot come";
  }

  // Nothing is refused in the runtime folder, nor in a fallback folder of ours.
  testing::TempDir data;
  EXPECT_EQ(SingleInstance(data.path()).refusedSocketFolder(), QString());
  testing::TempDir temporary;
  testing::ScopedVariable tmpdir("TMPDIR", temporary.path().c_str());
  testing::ScopedVariable runtime("XDG_RUNTIME_DIR", nullptr);
  SingleInstance first(data.path());
  ASSERT_TRUE(first.claim());
  EXPECT_EQ(first.refusedSocketFolder(), QString());
}

TEST(SingleInstance, AFailedListenIsReported) {
  testing::TempDir data;
  SingleInstance first(data.path());
  // A folder holding a file where the socket should be: it cannot be replaced.
  testing::writeFile(first.socketPath().toStdString() + "/kept", "");
  ASSERT_TRUE(first.claim());
  EXPECT_TRUE(first.listenError().contains(first.socketPath()))
      << first.listenError().toStdString();
}

TEST(SingleInstance, AMessageOverEightKiBIsRefusedWholeNeverCut) {
  const QString longest(8191, 'a');  // with its line feed, 8 KiB
  EXPECT_TRUE(SingleInstance::fitsHandOver(longest));
  EXPECT_FALSE(SingleInstance::fitsHandOver(longest + "a"));
  EXPECT_FALSE(SingleInstance::fitsHandOver(QString(4096, QChar(0xe9)))) << "counted in UTF-8";

  testing::TempDir data;
  SingleInstance first(data.path());
  ASSERT_TRUE(first.claim());
  QStringList received;
  QObject::connect(&first, &SingleInstance::messageReceived,
                   [&](const QString& message) { received << message; });
  SingleInstance second(data.path());
  EXPECT_FALSE(second.handOver(longest + "a", 300ms));

  // A client that sends the line anyway, at once or in pieces, gets no receipt.
  for (const qsizetype size : {qsizetype(8192), qsizetype(9000), qsizetype(20000)}) {
    SCOPED_TRACE(size);
    auto answer = std::async(std::launch::async, [&] {
      QLocalSocket socket;
      socket.connectToServer(first.socketPath());
      if (!socket.waitForConnected(1000)) return QByteArray("not connected");
      socket.write(QByteArray(size, 'u') + "\n");
      socket.flush();
      socket.waitForBytesWritten(1000);
      socket.waitForReadyRead(1000);
      return socket.readAll();
    });
    EXPECT_EQ(awaitWhileServing(answer), QByteArray());
  }
  auto delivered = std::async(std::launch::async, [&] { return second.handOver(longest); });
  EXPECT_TRUE(awaitWhileServing(delivered));
  QCoreApplication::processEvents();
  EXPECT_EQ(received, QStringList{longest});
}

TEST(SingleInstance, ASocketOfAnotherUserIsNotToldTheMessage) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  testing::TempDir data;
  const QString path = SingleInstance(data.path()).socketPath();
  const QByteArray socketFile = path.toUtf8();
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another user's listener at the name: bound here, listening as "nobody".
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketFile.constData(), sizeof address.sun_path - 1);
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(server, 4) != 0) {
      ::_exit(2);
    }
    ::alarm(10);
    const int client = ::accept(server, nullptr, nullptr);
    char buffer[256];
    timeval wait{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    ::send(client, kReceiptForTest, 3, MSG_NOSIGNAL);
    const char told = got > 0 ? 'y' : 'n';
    (void)!::write(report[1], &told, 1);
    ::_exit(0);
  }
  ::close(report[1]);
  SingleInstanceLock lock(data / "instance.lock");
  ASSERT_EQ(lock.tryLock(), SingleInstanceLock::Result::acquired);
  SingleInstance second(data.path());
  ASSERT_FALSE(second.claim());
  // Wait until the listener is there.
  QElapsedTimer timer;
  timer.start();
  while (!std::filesystem::exists(path.toStdString()) && timer.elapsed() < 5000) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(second.handOver("orvallo://dictate/private", 1s));
  char told = '?';
  EXPECT_EQ(::read(report[0], &told, 1), 1);
  EXPECT_EQ(told, 'n') << "the message reached another user's socket";
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SingleInstance, SocketPathFollowsTheDataFolder) {
  testing::TempDir folder;
  SingleInstance a(folder.path() / "a");
  SingleInstance b(folder.path() / "b");
  EXPECT_NE(a.socketPath(), b.socketPath());
  EXPECT_EQ(a.socketPath(), SingleInstance(folder.path() / "a").socketPath());
  EXPECT_TRUE(a.socketPath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
  EXPECT_LT(a.socketPath().toUtf8().size(), 108);
}

}  // namespace
}  // namespace orvallo

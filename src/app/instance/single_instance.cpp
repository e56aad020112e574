#include "app/instance/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace orvallo {

namespace {

// A message is one line of UTF-8, its line feed included at most 8 KiB; a longer one is
// refused whole, never cut.
constexpr qint64 kMaxMessage = 8192;
constexpr char kReceipt[] = "ok\n";

bool peerIsThisUser(const QLocalSocket& socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  const int descriptor = static_cast<int>(socket.socketDescriptor());
  if (descriptor < 0 ||
      ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return false;
  }
  return credentials.uid == ::getuid();
}

// The folder for the socket when there is no runtime folder: one of this user's own in the
// shared temporary folder, so that nobody else can put a socket at the name first.
QString fallbackFolder() {
  return QDir::tempPath() + "/orvallo-" + QString::number(::getuid());
}

// A folder at the fallback place that is not a real folder of this user's: a link, a file or
// someone else's folder. Nothing may be put in it, and it stays until it is removed.
bool isForeign(const struct stat& info) {
  return !S_ISDIR(info.st_mode) || info.st_uid != ::getuid();
}

// Makes `folder` (the fallback folder) or checks the one there: a real folder of this user's
// that nobody else may enter. An error text, or empty when it is fit for the socket.
QString makePrivateFolder(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    return folder + ": " + QString::fromLocal8Bit(std::strerror(errno));
  }
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0) {
    return folder + ": " + QString::fromLocal8Bit(std::strerror(errno));
  }
  if (isForeign(info)) return folder + " is not a folder of this user's";
  if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
    return folder + ": " + QString::fromLocal8Bit(std::strerror(errno));
  }
  return {};
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path dataFolder, QObject* parent)
    : QObject(parent), dataFolder_(std::move(dataFolder)), lock_(dataFolder_ / "instance.lock") {}

SingleInstance::~SingleInstance() {
  if (server_ != nullptr) server_->close();
}

QString SingleInstance::socketPath() const {
  const QByteArray folder =
      QFileInfo(QString::fromStdString(dataFolder_.string())).absoluteFilePath().toUtf8();
  const QString digest = QString::fromLatin1(
      QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16));
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()) {
    return runtime + "/orvallo-" + digest + ".socket";
  }
  return fallbackFolder() + "/orvallo-" + digest + ".socket";
}

QString SingleInstance::refusedSocketFolder() const {
  const QString folder = fallbackFolder();
  if (!socketPath().startsWith(folder + "/")) return {};
  struct stat info {};
  if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !isForeign(info)) return {};
  return folder;
}

bool SingleInstance::fitsHandOver(const QString& message) {
  return message.toUtf8().size() < kMaxMessage;
}

bool SingleInstance::claim() {
  if (primary_) return true;
  if (lock_.tryLock() == SingleInstanceLock::Result::heldByAnother) return false;
  // Without a usable lock file (a data folder that cannot be written) the application still
  // starts; its store reports the folder's problems.
  primary_ = true;
  // With the lock ours, a socket left at the path belongs to an instance that has ended.
  const QString path = socketPath();
  // Without the socket the application still runs; later starts then cannot hand over, and
  // listenError says why.
  if (path.startsWith(fallbackFolder() + "/")) {
    listenError_ = makePrivateFolder(fallbackFolder());
    if (!listenError_.isEmpty()) return true;
  }
  if (lock_.isHeld()) QLocalServer::removeServer(path);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
  if (!server_->listen(path)) listenError_ = path + ": " + server_->errorString();
  return true;
}

void SingleInstance::acceptConnections() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsThisUser(*socket)) {
      socket->abort();
      continue;
    }
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxMessage) socket->abort();
        return;
      }
      const QByteArray line = socket->readLine();
      if (line.size() > kMaxMessage) {
        socket->abort();
        return;
      }
      socket->write(kReceipt);
      socket->flush();
      socket->disconnectFromServer();
      emit messageReceived(QString::fromUtf8(line.trimmed()));
    });
  }
}

bool SingleInstance::handOver(const QString& message, std::chrono::milliseconds timeout) const {
  // Nobody listens behind a refused folder, and what does must not hear the message.
  if (!fitsHandOver(message) || !refusedSocketFolder().isEmpty()) return false;
  QByteArray line = message.toUtf8();
  line.replace('\n', ' ');
  line.append('\n');
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < timeout.count()) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (socket.waitForConnected(500)) {
      // A socket of another user's is never told the message.
      if (!peerIsThisUser(socket)) return false;
      socket.write(line);
      socket.flush();
      while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState &&
             socket.waitForReadyRead(
                 static_cast<int>(std::max<qint64>(1, timeout.count() - elapsed.elapsed())))) {
      }
      if (socket.canReadLine() && socket.readLine().startsWith("ok")) return true;
    }
    // The first process may hold the lock but not listen yet.
    QThread::msleep(50);
  }
  return false;
}

}  // namespace orvallo

// SingleInstance: one running application per user and data folder. The first start takes
// the instance lock in the data folder and then listens on a local socket; a later start
// finds the lock taken and hands its message (an opened URL, or "show") to the first over
// that socket, then ends. "toggle" (from `orvallo-desktop --toggle`, which a desktop's own
// keyboard settings can bind) asks the first to start or stop a dictation.
//
// The socket lives in $XDG_RUNTIME_DIR (else in a folder of this user's own, mode 0700, in the
// temporary folder), named after a digest of the data folder. Only the same user may connect:
// each side drops a peer of another user.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include <QObject>
#include <QString>

#include "app/instance/single_instance_lock.h"

class QLocalServer;

namespace orvallo {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // The message a start without a URL hands over.
  static constexpr const char* kShowMessage = "show";
  // The message of a start with --toggle.
  static constexpr const char* kToggleMessage = "toggle";

  explicit SingleInstance(std::filesystem::path dataFolder, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Takes the lock and starts listening. True when this process is the first; false when
  // another process holds the lock (then hand the message over). A lock file that cannot be
  // created at all does not stop the start.
  bool claim();
  bool isPrimary() const { return primary_; }
  // Why the first process does not listen (later starts then cannot reach it); empty while
  // it listens.
  const QString& listenError() const { return listenError_; }

  // The fallback socket folder when something that is not a real folder of this user's is in
  // its place (a link, a file, another user's folder): nobody listens or hands over through it
  // until it is removed. Empty otherwise, and always with a runtime folder. It only looks.
  QString refusedSocketFolder() const;

  // Whether `message` is short enough to be handed over (one line of at most 8 KiB).
  static bool fitsHandOver(const QString& message);

  // Delivers a message to the first process and waits for its receipt, retrying while the
  // first process is still starting. True once the first process confirmed it; false at once
  // for a message that does not fit, for a refused socket folder and for a socket held by
  // another user.
  bool handOver(const QString& message,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

  // Where the socket is for this data folder.
  QString socketPath() const;
  // The instance lock, held once claim() answered true (unless no lock file could be made);
  // the recorder's clean-up of leftover recordings asks it.
  const SingleInstanceLock& lock() const { return lock_; }

 signals:
  // In the first process, for every message a later start handed over.
  void messageReceived(const QString& message);

 private:
  void acceptConnections();

  std::filesystem::path dataFolder_;
  SingleInstanceLock lock_;
  bool primary_ = false;
  QString listenError_;
  QLocalServer* server_ = nullptr;
};

}  // namespace orvallo

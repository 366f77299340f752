// The lock with flock, the socket with QLocalServer; the peer's user is
// checked with SO_PEERCRED before its request is honoured.
#include "wizard/ui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace korvane::ui {
namespace {

// Lets one process per user and name run: Acquire() either takes the lock and starts listening, or
// connects to the holder and sends kActivate. In the holder, Accept() drops connections from other
// users and turns the request into activationRequested(). The constructor derives both paths from
// the name, so every start with that name meets at the same lock and socket.
constexpr char kActivate[] = "activate\n";

// Who is at the other end of a local socket: its user id, or -1.
long PeerUser(qintptr descriptor) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return -1;
  return static_cast<long>(credentials.uid);
}

// Keeps the name a single path component: "My App/2" becomes "My_App_2".
QString SafeName(QString name) {
  for (QChar& c : name) {
    if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('-')) c = QLatin1Char('_');
  }
  return name;
}

}  // namespace

SingleInstance::SingleInstance(const QString& name) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  const QString base = folder + QLatin1Char('/') + SafeName(name);
  lock_path_ = base + QStringLiteral(".lock");
  socket_path_ = base + QStringLiteral(".socket");
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::Accept);
}

SingleInstance::~SingleInstance() {
  if (lock_fd_ >= 0) {
    // Closed before the lock is released: closing removes the socket file, which a new holder
    // could by then have created afresh.
    server_.close();
    ::close(lock_fd_);
  }
}

bool SingleInstance::Acquire() {
  QDir().mkpath(QFileInfo(lock_path_).absolutePath());
  lock_fd_ = ::open(lock_path_.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ >= 0 && ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    // Reached only with the lock held, so a socket file still there is left over from an ended
    // process and would make listen() fail.
    QLocalServer::removeServer(socket_path_);
    server_.listen(socket_path_);
    return true;
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
  QLocalSocket socket;
  socket.connectToServer(socket_path_);
  if (socket.waitForConnected(2000)) {
    socket.write(kActivate);
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
  }
  return false;
}

void SingleInstance::Accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    // Connected before the user check, so that an aborted socket is deleted too.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (PeerUser(socket->socketDescriptor()) != static_cast<long>(::getuid())) {
      socket->abort();
      continue;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->readAll().contains("activate")) emit activationRequested();
    });
  }
}

}  // namespace korvane::ui

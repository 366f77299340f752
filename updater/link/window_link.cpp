// The listener on QLocalServer, posting with a blocking QLocalSocket that
// waits at most a second for each step; peer users and processes with
// SO_PEERCRED.
#include "updater/link/window_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace tarvik::link {
namespace {

// Carries 16-byte messages between processes over local sockets whose paths both ends derive from
// a caption. The sender connects, checks that the peer runs as the same user, writes one encoded
// message and leaves. The listener checks its peer too, gathers bytes in pending_ and turns the
// outcome of Decode into a signal. An entry in pending_ means the connection still owes its
// message, so Read and the deadline take the entry out before they abort the socket.
constexpr int kStepMs = 1000;
// A connection that has not sent its message by then is dropped.
constexpr int kReadDeadlineMs = 2000;
// The peer's process, kept on its socket for the reports.
constexpr char kPeerPid[] = "tarvikPeerPid";

// The kernel supplies these values. On the connecting side they describe the process that called
// listen, which is how WindowProcess learns its pid.
bool PeerCredentials(qintptr descriptor, struct ucred& credentials) {
  socklen_t size = sizeof credentials;
  return ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0;
}

}  // namespace

QString CaptionFilePath(const QString& prefix, const QString& caption, const QString& suffix) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  // Hashing gives a 40-digit name whatever the caption's length or characters, slashes included,
  // which also keeps the socket path short.
  const QByteArray digest = QCryptographicHash::hash(caption.toUtf8(), QCryptographicHash::Sha1).toHex();
  return folder + QLatin1Char('/') + prefix + QString::fromLatin1(digest) + suffix;
}

QString WindowSocketPath(const QString& caption) {
  return CaptionFilePath(QStringLiteral("korvane-window-"), caption, QStringLiteral(".socket"));
}

WindowListener::WindowListener(QObject* parent)
    : QObject(parent), allowed_user_(::getuid()), read_deadline_ms_(kReadDeadlineMs) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &WindowListener::Accept);
}

WindowListener::~WindowListener() {
  // The open connections go first, without telling this half-destroyed
  // object about it.
  for (QLocalSocket* socket : server_.findChildren<QLocalSocket*>()) {
    // This also cuts the destroyed handler that would have removed the entry from pending_, hence
    // the clear() after the loop.
    socket->disconnect();
    delete socket;
  }
  pending_.clear();
  Close();
}

bool WindowListener::Listen(const QString& caption) {
  // QLocalServer refuses to listen twice, so the former caption is given up first, even if the new
  // one then fails.
  Close();
  path_ = WindowSocketPath(caption);
  QDir().mkpath(QFileInfo(path_).absolutePath());
  if (server_.listen(path_)) return true;
  // A socket file left by a process that ended: nobody answers on it.
  if (WindowProcess(caption) != 0) return false;
  // Removing the file only after the probe matters: doing it first would cut a live window off
  // from its callers.
  QLocalServer::removeServer(path_);
  return server_.listen(path_);
}

void WindowListener::Close() {
  if (!server_.isListening()) return;
  server_.close();
}

void WindowListener::Accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    // Connected before the credentials check so that a refused socket is deleted after its abort
    // as well.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, this, [this, socket] { pending_.remove(socket); });
    struct ucred credentials {};
    if (!PeerCredentials(socket->socketDescriptor(), credentials) || credentials.uid != allowed_user_) {
      emit messageRefused(QStringLiteral("a connection of user %1, process %2 was refused")
                              .arg(credentials.uid)
                              .arg(credentials.pid));
      socket->abort();
      continue;
    }
    pending_.insert(socket, {});
    socket->setProperty(kPeerPid, static_cast<qint64>(credentials.pid));
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
      // Empty if Read or the deadline already took the entry, or if the peer left without sending
      // anything, as WindowProcess does. Neither case is reported here.
      const QByteArray rest = pending_.value(socket);
      if (!rest.isEmpty()) {
        emit messageRefused(QStringLiteral("a malformed message of %1 bytes from process %2 was dropped")
                                .arg(rest.size())
                                .arg(socket->property(kPeerPid).toLongLong()));
      }
      pending_.remove(socket);
    });
    // The socket is the timer's context, so deleting it cancels the shot and the captured pointer
    // is not used afterwards.
    QTimer::singleShot(read_deadline_ms_, socket, [this, socket] {
      if (!pending_.contains(socket)) return;
      // Taken before the abort, or the disconnected handler would report the same bytes a second
      // time.
      const QByteArray rest = pending_.take(socket);
      emit messageRefused(QStringLiteral("a connection of process %1 that sent %2 bytes in %3 ms was closed")
                              .arg(socket->property(kPeerPid).toLongLong())
                              .arg(rest.size())
                              .arg(read_deadline_ms_));
      socket->abort();
    });
    // Bytes may have arrived before readyRead was connected, and waiting for the signal could then
    // miss them.
    Read(socket);
  }
}

void WindowListener::Read(QLocalSocket* socket) {
  if (!pending_.contains(socket)) return;
  QByteArray& buffer = pending_[socket];
  // Asks for one byte more than a message so that an overlong one shows: with 10 bytes held it
  // reads up to 7, and a total of 17 fails the size check in Decode.
  buffer += socket->read(static_cast<qint64>(kWireSize) + 1 - buffer.size());
  if (buffer.size() < static_cast<int>(kWireSize)) return;
  // This ends the life of the `buffer` reference, so only the copy may be used from here on.
  const QByteArray bytes = pending_.take(socket);
  const auto message = Decode(reinterpret_cast<const unsigned char*>(bytes.constData()),
                              static_cast<size_t>(bytes.size()));
  // One message per connection: whatever follows is not read.
  socket->abort();
  if (!message) {
    emit messageRefused(QStringLiteral("a malformed message from process %1 was dropped")
                            .arg(socket->property(kPeerPid).toLongLong()));
    return;
  }
  emit messageReceived(message->message, message->wparam, message->lparam);
}

pid_t WindowProcess(const QString& caption) {
  QLocalSocket socket;
  socket.connectToServer(WindowSocketPath(caption));
  if (!socket.waitForConnected(kStepMs)) return 0;
  struct ucred credentials {};
  const bool known = PeerCredentials(socket.socketDescriptor(), credentials);
  socket.abort();
  if (!known || credentials.uid != ::getuid()) return 0;
  return credentials.pid;
}

bool PostToWindow(const QString& caption, const PostedMessage& message) {
  QLocalSocket socket;
  socket.connectToServer(WindowSocketPath(caption));
  if (!socket.waitForConnected(kStepMs)) return false;
  struct ucred credentials {};
  if (!PeerCredentials(socket.socketDescriptor(), credentials) || credentials.uid != ::getuid()) return false;
  const WireMessage wire = Encode(message);
  socket.write(reinterpret_cast<const char*>(wire.data()), static_cast<qint64>(wire.size()));
  // waitForBytesWritten also returns false when nothing is left to write, so an empty queue counts
  // as success. True means the bytes went out, not that the receiver accepted them.
  const bool written = socket.waitForBytesWritten(kStepMs) || socket.bytesToWrite() == 0;
  socket.disconnectFromServer();
  return written;
}

bool PostLink(const QString& caption, int code, uint32_t value) {
  // Keeps the low byte only, so a negative code does not fill the upper bits: -1 travels as 255.
  return PostToWindow(caption, {kLinkMessage, static_cast<uint32_t>(code) & 0xFFu, value});
}

bool PostCloseCommand(const QString& caption) { return PostToWindow(caption, {kCloseMessage, 0, 0}); }

}  // namespace tarvik::link

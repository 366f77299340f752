// Windows found by caption and messages posted to them, between processes
// of one user: each reachable window listens on a local socket named after
// its caption in the user's runtime folder (mode 0700). Posting connects,
// writes one message and leaves; the receiver handles it on its event loop.
// The receiver drops (and reports) a message from another user or one that
// is malformed. The process behind a window is the socket peer's.
#pragma once

#include <sys/types.h>

#include <QHash>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>

#include "updater/link/link_message.h"

namespace tarvik::link {

// A file of the window `caption` in the user's runtime folder: `prefix`,
// the caption's SHA-1 in hexadecimal, `suffix`.
QString CaptionFilePath(const QString& prefix, const QString& caption, const QString& suffix);

// The socket path of the window with `caption`.
QString WindowSocketPath(const QString& caption);

class WindowListener : public QObject {
  Q_OBJECT

 public:
  explicit WindowListener(QObject* parent = nullptr);
  ~WindowListener() override;

  // Listens under `caption` (a former listener of the same caption that no
  // longer answers is replaced). False when the socket cannot be made.
  bool Listen(const QString& caption);
  void Close();
  bool IsListening() const { return server_.isListening(); }

  // For tests: who is let in; the running user by default.
  void SetAllowedUser(uid_t user) { allowed_user_ = user; }
  // For tests: how long a connection may take to send its message before
  // it is closed and reported (2 s by default).
  void SetReadDeadline(int milliseconds) { read_deadline_ms_ = milliseconds; }

 signals:
  void messageReceived(quint32 message, quint32 wparam, quint32 lparam);
  // A connection or message that was dropped, and why.
  void messageRefused(const QString& reason);

 private:
  void Accept();
  void Read(class QLocalSocket* socket);

  QHash<class QLocalSocket*, QByteArray> pending_;
  QLocalServer server_;
  QString path_;
  uid_t allowed_user_;
  int read_deadline_ms_;
};

// The process listening as the window `caption`, or 0 when there is none
// (or it belongs to another user).
pid_t WindowProcess(const QString& caption);

// Posts one message to the window `caption`; false when there is no such
// window or it cannot take the message.
bool PostToWindow(const QString& caption, const PostedMessage& message);

// Posts a link message (code, value).
bool PostLink(const QString& caption, int code, uint32_t value);

// Posts the close command to the window `caption`.
bool PostCloseCommand(const QString& caption);

}  // namespace tarvik::link

// One running wizard per user: a lock file in the user's runtime folder
// (released by the system when the process ends) and a local socket named
// after the window caption through which a second start asks the running
// one to come to the front. Only the same user may ask.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace korvane::ui {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // `name` identifies the program (the window caption).
  explicit SingleInstance(const QString& name);
  ~SingleInstance() override;

  // True when this process is the only one: it holds the lock and listens.
  // Otherwise asks the running one to come to the front and returns false.
  bool Acquire();

 signals:
  // Another start of the program asked this one to come to the front.
  void activationRequested();

 private:
  void Accept();

  QString lock_path_;
  QString socket_path_;
  int lock_fd_ = -1;
  QLocalServer server_;
};

}  // namespace korvane::ui

#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace pw {

// One program at a time for each user. The first start listens on a local socket in the
// user's runtime folder ($XDG_RUNTIME_DIR, which only the user can enter, and the socket
// itself only for the user); a later start hands its file to it there and ends. A socket
// left by a program that crashed is removed, so it never blocks a start. The check and the
// listen happen under a lock file, so two programs started at once cannot both listen.
// UI thread; a QCoreApplication must exist.
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  enum class Claim {
    kFirst,       // no program runs: this one goes on (and listens, when it can)
    kHandedOver,  // the running program took the request: this one ends
    kNoAnswer,    // a program listens but did not take the request in time
  };
  static constexpr int kAnswerTimeoutMs = 10000;
  static constexpr int kMaxPathBytes = 64 * 1024;

  // `folder` holds the socket and its lock; empty gives a program that never listens.
  explicit SingleInstance(const QString& folder);
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Hands `path` (absolute; empty for none) and whether to show the window to a running
  // program, or becomes the running program.
  Claim ClaimOrHandOver(const QString& path, bool show);
  bool listening() const;
  QString socket_path() const { return socket_path_; }

  // The user's runtime folder, or empty when there is none that is private to the user.
  static QString RuntimeFolder();

 signals:
  // A later start asks to open `path` (empty: none) and, with `show`, to show the window.
  void openRequested(const QString& path, bool show);

 private:
  enum class HandOver { kNobody, kTaken, kNoAnswer };
  HandOver TryHandOver(const QString& path, bool show);
  void OnNewConnection();
  void OnReadable(QLocalSocket* socket);

  QString folder_;
  QString socket_path_;
  QLocalServer* server_ = nullptr;
};

}  // namespace pw

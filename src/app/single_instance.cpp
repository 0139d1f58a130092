#include "app/single_instance.h"

#include <QByteArray>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

namespace pw {
namespace {

// A request: the magic, a flags byte, the path's length (32 bits, big-endian), the path's
// bytes. The answer: one byte, kTaken.
constexpr char kMagic[] = {'P', 'W', '1'};
constexpr int kHeaderSize = 3 + 1 + 4;
constexpr char kShowFlag = 1;
constexpr char kTaken = 1;
constexpr int kConnectTimeoutMs = 2000;
constexpr int kLockTimeoutMs = 5000;
constexpr int kRequestTimeoutMs = 5000;

}  // namespace

SingleInstance::SingleInstance(const QString& folder) : folder_(folder) {
  if (!folder_.isEmpty()) socket_path_ = folder_ + "/pagewarden.socket";
}

SingleInstance::~SingleInstance() {
  if (server_ != nullptr) server_->close();  // removes the socket file
}

QString SingleInstance::RuntimeFolder() {
  // Qt checks that the folder belongs to the user and that nobody else may enter it.
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

bool SingleInstance::listening() const { return server_ != nullptr && server_->isListening(); }

SingleInstance::Claim SingleInstance::ClaimOrHandOver(const QString& path, bool show) {
  if (socket_path_.isEmpty()) return Claim::kFirst;
  QLockFile lock(folder_ + "/pagewarden.lock");
  // A program that holds it longer is stuck in its start; go on as if alone rather than
  // not start at all. A lock left by a crashed program is taken over by QLockFile.
  lock.tryLock(kLockTimeoutMs);
  switch (TryHandOver(path, show)) {
    case HandOver::kTaken:
      return Claim::kHandedOver;
    case HandOver::kNoAnswer:
      return Claim::kNoAnswer;
    case HandOver::kNobody:
      break;
  }
  // Nobody listens there: what is left is a dead program's socket.
  QLocalServer::removeServer(socket_path_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
  if (!server_->listen(socket_path_)) {
    delete server_;
    server_ = nullptr;
  }
  return Claim::kFirst;
}

SingleInstance::HandOver SingleInstance::TryHandOver(const QString& path, bool show) {
  QLocalSocket socket;
  socket.connectToServer(socket_path_);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return HandOver::kNobody;
  const QByteArray bytes = QFile::encodeName(path);
  QByteArray request(kMagic, sizeof kMagic);
  request.append(show ? kShowFlag : '\0');
  char length[4];
  qToBigEndian<quint32>(static_cast<quint32>(bytes.size()), length);
  request.append(length, 4);
  request.append(bytes);
  socket.write(request);
  if (!socket.waitForBytesWritten(kAnswerTimeoutMs)) return HandOver::kNoAnswer;
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(kAnswerTimeoutMs)) return HandOver::kNoAnswer;
  }
  char answer = 0;
  socket.getChar(&answer);
  return answer == kTaken ? HandOver::kTaken : HandOver::kNoAnswer;
}

void SingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
    // A client that never finishes its request is dropped.
    QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { socket->abort(); });
    if (socket->bytesAvailable() > 0) OnReadable(socket);
  }
}

void SingleInstance::OnReadable(QLocalSocket* socket) {
  if (socket->bytesAvailable() < kHeaderSize) return;
  const QByteArray header = socket->peek(kHeaderSize);
  const quint32 length = qFromBigEndian<quint32>(header.constData() + 4);
  if (header.left(3) != QByteArray(kMagic, sizeof kMagic) || length > kMaxPathBytes) {
    socket->abort();
    return;
  }
  if (socket->bytesAvailable() < kHeaderSize + static_cast<qint64>(length)) return;
  socket->read(kHeaderSize);
  const QString path = QFile::decodeName(socket->read(length));
  const bool show = (header[3] & kShowFlag) != 0;
  socket->putChar(kTaken);
  socket->flush();
  socket->disconnectFromServer();
  emit openRequested(path, show);
}

}  // namespace pw

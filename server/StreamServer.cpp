#include "server/StreamServer.h"

#include "renderlib/core/Logging.h"
#include "renderlib/command/Command.h"
#include "renderlib/command/CommandBuffer.h"
#include "server/RenderRequest.h"
#include "server/Renderer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {
// Certificate and key files are a few kilobytes; reading is bounded so a mistaken
// path (a device, a huge file) cannot exhaust memory.
constexpr qint64 kMaxTlsFileBytes = 1024 * 1024;

QByteArray
readSmallFile(const QString& name)
{
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) {
    return QByteArray();
  }
  QByteArray content = file.read(kMaxTlsFileBytes);
  file.close();
  return content;
}

std::string
peerOf(const QWebSocket* socket)
{
  return (socket->peerName() + "(" + socket->peerAddress().toString() + ":" +
          QString::number(socket->peerPort()) + ")")
    .toStdString();
}

double
elapsedMs(const QElapsedTimer& timer)
{
  return static_cast<double>(timer.nsecsElapsed()) / 1.0e6;
}
} // namespace

StreamServer::StreamServer(quint16 port, QObject* parent)
  : QObject(parent)
{
  qRegisterMetaType<RenderRequest*>("RenderRequest*");

  m_webSocketServer =
    new QWebSocketServer(QStringLiteral("Quillmere RENDERSERVER"), QWebSocketServer::NonSecureMode, this);
  if (QCoreApplication::instance()) {
    connect(this, &StreamServer::closed, QCoreApplication::instance(), &QCoreApplication::quit);
  }

  LOG_INFO << "Server is starting up with" << kMaxClients << " max threads, listening on port" << port
           << "...";

  configureTls();
  LOG_DEBUG << "QSslSocket::supportsSsl() = " << (QSslSocket::supportsSsl() ? 1 : 0);

  if (m_webSocketServer->listen(QHostAddress::Any, port)) {
    connect(m_webSocketServer, &QWebSocketServer::newConnection, this, &StreamServer::onNewConnection);
    connect(m_webSocketServer, &QWebSocketServer::closed, this, &StreamServer::closed);
    connect(m_webSocketServer, &QWebSocketServer::sslErrors, this, &StreamServer::onSslErrors);
  }
  LOG_INFO << "Server initialization done.";
}

StreamServer::~StreamServer()
{
  // Quitting is already under way (or the server is torn down on purpose): closing the
  // listening socket must not ask the application to quit again.
  disconnect(m_webSocketServer, nullptr, this, nullptr);
  m_webSocketServer->close();

  QList<QPointer<QWebSocket>> clients;
  for (QWebSocket* client : m_clients) {
    disconnect(client, nullptr, this, nullptr);
    client->abort();
    clients.append(client);
  }
  m_clients.clear();
  m_renderersForClient.clear();
  m_renderers.clear();

  // Threads of clients that left earlier may still be winding down; they are children
  // too. A thread may be blocked handing over a frame, so keep delivering those calls
  // (sendImage drops them: no client is listed any more) until every thread is done.
  QList<QPointer<Renderer>> threads;
  for (Renderer* renderer : findChildren<Renderer*>(QString(), Qt::FindDirectChildrenOnly)) {
    renderer->stop();
    threads.append(renderer);
  }
  for (const QPointer<Renderer>& renderer : threads) {
    while (renderer && !renderer->wait(10)) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  }
  for (const QPointer<Renderer>& renderer : threads) {
    delete renderer.data();
  }
  for (const QPointer<QWebSocket>& client : clients) {
    delete client.data();
  }
}

void
StreamServer::configureTls()
{
#ifndef QT_NO_SSL
  // Read for a secure mode; connections here are plain WebSocket. Key material is
  // never logged.
  QSslConfiguration configuration;
  const QByteArray certificate = readSmallFile(QStringLiteral("mr.crt"));
  if (!certificate.isEmpty()) {
    configuration.setLocalCertificate(QSslCertificate(certificate, QSsl::Pem));
  }
  const QByteArray key = readSmallFile(QStringLiteral("mr.key"));
  if (!key.isEmpty()) {
    configuration.setPrivateKey(QSslKey(key, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, QByteArray()));
  }
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  configuration.setProtocol(QSsl::SecureProtocols);
  m_webSocketServer->setSslConfiguration(configuration);
#endif
}

bool
StreamServer::isListening() const
{
  return m_webSocketServer->isListening();
}

quint16
StreamServer::serverPort() const
{
  return m_webSocketServer->serverPort();
}

void
StreamServer::onNewConnection()
{
  QWebSocket* socket = m_webSocketServer->nextPendingConnection();
  if (!socket) {
    return;
  }
  if (m_renderers.size() >= kMaxClients) {
    // The handshake is done, so the client can be told why instead of seeing its
    // connection vanish. It never enters any table; the socket is deleted once the
    // close handshake ends, or after a grace period if the client never answers.
    const QString reason = QStringLiteral("server full: %1 clients connected").arg(kMaxClients);
    LOG_INFO << "TOO MANY CONNECTIONS. Closing " << peerOf(socket) << ": " << reason.toStdString();
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); });
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
    return;
  }

  socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(kMaxMessageBytes));
  connect(socket, &QWebSocket::textMessageReceived, this, &StreamServer::processTextMessage);
  connect(socket, &QWebSocket::binaryMessageReceived, this, &StreamServer::processBinaryMessage);
  connect(socket, &QWebSocket::disconnected, this, &StreamServer::socketDisconnected);
  m_clients.append(socket);

  const int n = m_renderers.size();
  Renderer* renderer = new Renderer(QStringLiteral("Thread ") + QString::number(n), this, m_glMutex);
  m_renderers.append(renderer);
  connect(
    renderer, &Renderer::requestProcessed, this, &StreamServer::sendImage, Qt::BlockingQueuedConnection);
  connect(renderer, &Renderer::sendString, this, &StreamServer::sendString);
  LOG_INFO << "Starting thread" << n << "...";
  renderer->start();
  m_renderersForClient.insert(socket, renderer);

  LOG_DEBUG << "new client!" << socket->resourceName().toStdString() << "; "
            << socket->peerAddress().toString().toStdString() << ":" << socket->peerPort() << "; "
            << socket->peerName().toStdString();
}

void
StreamServer::onSslErrors(const QList<QSslError>& errors)
{
  for (const QSslError& error : errors) {
    LOG_INFO << "SSL ERROR: " << error.errorString().toStdString();
  }
}

void
StreamServer::processTextMessage(QString /*message*/)
{
}

void
StreamServer::processBinaryMessage(QByteArray message)
{
  QWebSocket* client = qobject_cast<QWebSocket*>(sender());
  Renderer* renderer = client ? m_renderersForClient.value(client, nullptr) : nullptr;
  if (!renderer) {
    return;
  }
  if (renderer->queueLength() >= kMaxQueuedRequests) {
    LOG_WARNING << "Closing client " << peerOf(client) << ": more than " << kMaxQueuedRequests
                << " requests waiting for its render thread";
    client->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many pending requests"));
    return;
  }

  CommandBuffer buffer(static_cast<size_t>(message.size()),
                       reinterpret_cast<const uint8_t*>(message.constData()));
  buffer.processBuffer();
  renderer->addRequest(new RenderRequest(client, buffer.getQueue(), QString::fromStdString(peerOf(client))));
}

bool
StreamServer::isLiveClient(QWebSocket* client) const
{
  return client && m_clients.contains(client) && client->isValid() &&
         client->state() == QAbstractSocket::ConnectedState;
}

QByteArray
StreamServer::encodeJpeg(const QImage& image)
{
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", kJpegQuality);
  return bytes;
}

void
StreamServer::sendImage(RenderRequest* request, QImage image)
{
  std::unique_ptr<RenderRequest> owned(request);
  QWebSocket* client = request ? request->getClient() : nullptr;
  if (!isLiveClient(client)) {
    return;
  }
  FrameTiming timing;
  timing.renderMs = request->renderMs;
  timing.readbackMs = request->readbackMs;

  QElapsedTimer timer;
  timer.start();
  const QByteArray jpeg = encodeJpeg(image);
  timing.encodeMs = elapsedMs(timer);
  timing.bytes = jpeg.size();

  LOG_DEBUG << "Send Image " << jpeg.size() << " bytes to " << peerOf(client);
  timer.restart();
  client->sendBinaryMessage(jpeg);
  timing.sendMs = elapsedMs(timer);
  m_lastFrameTiming = timing;
}

void
StreamServer::sendString(RenderRequest* request, QString s)
{
  QWebSocket* client = request ? request->getClient() : nullptr;
  if (isLiveClient(client)) {
    client->sendTextMessage(s);
  }
}

void
StreamServer::socketDisconnected()
{
  QWebSocket* client = qobject_cast<QWebSocket*>(sender());
  if (!client) {
    return;
  }
  LOG_DEBUG << "socketDisconnected: " << peerOf(client) << " "
            << "code: (" << client->closeCode() << ":" << client->closeReason().toStdString() << ")";

  Renderer* renderer = m_renderersForClient.value(client, nullptr);
  if (renderer) {
    connect(renderer, &QThread::finished, renderer, &QObject::deleteLater);
    renderer->stop();
    if (renderer->isFinished()) {
      renderer->deleteLater();
    }
  }
  m_clients.removeAll(client);
  m_renderers.removeAll(renderer);
  m_renderersForClient.remove(client);
  client->deleteLater();
}

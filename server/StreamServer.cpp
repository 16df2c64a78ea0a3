/*
 * Takes a client from handshake to teardown, with the bookkeeping done on the main thread. A
 * binary message passes the limits in processBinaryMessage, becomes a RenderRequest for that
 * client's Renderer and comes back through sendString for texts and sendImage for the frame, which
 * also frees the request. The client and renderer tables and the budgets are filled together in
 * onNewConnection and emptied together in socketDisconnected, so late frames and events are
 * recognised by a missing entry and dropped. A timer closes idle or vanished clients, and the
 * destructor empties the tables before it waits for the threads.
 */
#include "server/StreamServer.h"

#include "renderlib/core/Logging.h"
#include "renderlib/command/Command.h"
#include "renderlib/command/CommandBuffer.h"
#include "server/HttpFrontDoor.h"
#include "server/RenderRequest.h"
#include "server/Renderer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslCertificate>
#include <QTimer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>

namespace {
// Certificate and key files are a few kilobytes; reading is bounded so a mistaken
// path (a device, a huge file) cannot exhaust memory.
constexpr qint64 kMaxTlsFileBytes = 1024 * 1024;

// Period of checkIdleClients. Idle and ping limits are only noticed on these ticks, so a client
// can outlast its limit by about a second.
constexpr int kHousekeepingMs = 1000;

// A missing file gives empty bytes; a name that is not a regular file (a FIFO would
// block start-up for ever) is skipped with a warning.
QByteArray
readSmallFile(const QString& name)
{
  const QFileInfo info(name);
  if (!info.exists()) {
    return QByteArray();
  }
  if (!info.isFile()) {
    LOG_WARNING << logSafe(name.toStdString()) << " is not a regular file; skipped";
    return QByteArray();
  }
  QFile file(name);
  // A file that exists but cannot be opened is treated like a missing one, without a warning here;
  // loadTls reports what it makes of the empty bytes.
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
  return logSafe((socket->peerName() + "(" + socket->peerAddress().toString() + ":" +
                  QString::number(socket->peerPort()) + ")")
                   .toStdString());
}

// The error reply of a batch the server refuses as a whole, in the shape of the
// commands' own refusals.
QString
batchRefusalJson(const QString& reason)
{
  // The reply is an "errors" array with a single entry. The index is fixed at 0 because the
  // refusal concerns the batch as a whole and no particular command in it.
  QJsonObject entry;
  entry["command"] = QStringLiteral("batch");
  entry["index"] = 0;
  entry["reason"] = reason;
  QJsonObject reply;
  reply["errors"] = QJsonArray{ entry };
  return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

bool
isLoopback(const QHostAddress& address)
{
  return address.isLoopback();
}

// Goes through nanoseconds to keep fractions of a millisecond: 2500000 ns gives 2.5.
double
elapsedMs(const QElapsedTimer& timer)
{
  return static_cast<double>(timer.nsecsElapsed()) / 1.0e6;
}
} // namespace

namespace {
// Everything but the port keeps its default. An empty host, no token and insecure off are what
// make listenAddress choose loopback.
ServerOptions
loopbackOptions(quint16 port)
{
  ServerOptions options;
  options.port = port;
  return options;
}
} // namespace

StreamServer::StreamServer(quint16 port, QObject* parent)
  : StreamServer(loopbackOptions(port), parent)
{
}

// The order inside matters: m_access must exist before listenAddress asks it about the token, and
// loadTls must run before the WebSocket server is created, since its secure mode is fixed at
// construction. A negative idle timeout becomes 0, which turns idle closing off.
StreamServer::StreamServer(const ServerOptions& options, QObject* parent)
  : QObject(parent)
  , m_access(options.token, options.origins)
  , m_idleTimeoutS(std::max(0, options.idleTimeoutS))
{
  // Renderer signals cross from a render thread to this one, and Qt can only queue an argument of
  // this pointer type once it is registered.
  qRegisterMetaType<RenderRequest*>("RenderRequest*");
  if (QCoreApplication::instance()) {
    connect(this, &StreamServer::closed, QCoreApplication::instance(), &QCoreApplication::quit);
  }

  const quint16 port = options.port;
  LOG_INFO << "Server is starting up with" << kMaxClients << " max threads, listening on port" << port
           << "...";

  QSslConfiguration tls;
  m_secure = loadTls(tls);
  m_webSocketServer =
    new QWebSocketServer(QStringLiteral("Quillmere RENDERSERVER"),
                         m_secure ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode,
                         this);
#ifndef QT_NO_SSL
  if (m_secure) {
    m_webSocketServer->setSslConfiguration(tls);
  }
#endif
  LOG_DEBUG << "QSslSocket::supportsSsl() = " << (QSslSocket::supportsSsl() ? 1 : 0);

  // The front door holds the port: it serves the browser page and hands WebSocket
  // upgrades, their handshake still unread, to the WebSocket server (which therefore
  // never listens itself). With TLS the front door decrypts, so https:// and wss:// share
  // the port.
  m_frontDoor = new HttpFrontDoor(this);
  m_frontDoor->addBuiltInPage();
  // The lambda builds the JSON when it is called, so the client count and resolution are those of
  // that moment and not of start-up.
  m_frontDoor->addGenerated(
    QStringLiteral("/server.json"), "application/json", [this]() { return serverInfoJson(); });
#ifndef QT_NO_SSL
  if (m_secure) {
    m_frontDoor->setTlsConfiguration(tls);
  }
#endif

  const QHostAddress address = listenAddress(options);
  // The signals are connected only when the port is held. On failure the object stays usable but
  // idle: isListening reports the state and the housekeeping timer runs over an empty client list.
  if (m_frontDoor->listen(address, port)) {
    connect(m_frontDoor, &HttpFrontDoor::webSocketUpgrade, this, &StreamServer::onWebSocketUpgrade);
    connect(m_webSocketServer, &QWebSocketServer::newConnection, this, &StreamServer::onNewConnection);
    connect(m_webSocketServer, &QWebSocketServer::closed, this, &StreamServer::closed);
    connect(m_webSocketServer, &QWebSocketServer::sslErrors, this, &StreamServer::onSslErrors);
    LOG_INFO << "Listening on " << address.toString().toStdString() << " port " << m_frontDoor->serverPort()
             << (m_secure ? " (wss://, TLS)" : " (ws://, no TLS)")
             << (m_access.requiresToken() ? ", clients must present the token" : ", no token");
    // A wildcard address is good for listening but is not one a browser can open, so the logged
    // page URL says localhost for it, as it does for loopback.
    const bool anyAddress = address == QHostAddress(QHostAddress::Any) ||
                            address == QHostAddress(QHostAddress::AnyIPv4) ||
                            address == QHostAddress(QHostAddress::AnyIPv6);
    const std::string host =
      address.isLoopback() || anyAddress ? std::string("localhost") : address.toString().toStdString();
    LOG_INFO << "Browser page: " << (m_secure ? "https" : "http") << "://" << host << ":"
             << m_frontDoor->serverPort() << "/"
             << (m_access.requiresToken() ? "?token=... (the configured token)" : "")
             << (anyAddress
                   ? " (from another machine, use this machine's name or address instead of localhost)"
                   : "");
  } else {
    LOG_ERROR << "Cannot listen on " << address.toString().toStdString() << " port " << port << ": "
              << logSafe(m_frontDoor->errorString().toStdString());
  }

  // Pings find peers that vanished without closing; a pong counts as being alive, not
  // as activity.
  m_pingIntervalMs = m_idleTimeoutS > 0 ? std::clamp(m_idleTimeoutS * 1000 / 2, 1000, 30000) : 30000;
  // Runs for the whole life of the server, with or without clients. The ping interval set just
  // above is half the idle timeout kept within 1 to 30 seconds: 600 s gives 30 s, 10 s gives 5 s,
  // and 1 s gives 1 s.
  m_housekeeping = new QTimer(this);
  m_housekeeping->setInterval(kHousekeepingMs);
  connect(m_housekeeping, &QTimer::timeout, this, &StreamServer::checkIdleClients);
  m_housekeeping->start();
  LOG_INFO << "Server initialization done.";
}

// Starts from every interface and narrows it. Beyond loopback the server needs a token or the
// insecure flag; otherwise it falls back to loopback and still starts. With a token, an empty host
// stays on every interface; without one and without insecure, it becomes loopback.
QHostAddress
StreamServer::listenAddress(const ServerOptions& options) const
{
  QHostAddress wanted = QHostAddress::Any;
  const QString host = options.host.trimmed();
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
    wanted = QHostAddress(QHostAddress::LocalHost);
  } else if (!host.isEmpty() && !wanted.setAddress(host)) {
    // An unparsable host ends on loopback even when a token is set, so a typing error never opens
    // more interfaces than were asked for.
    LOG_WARNING << "\"host\" " << logSafe(host.toStdString())
                << " is not an IP address; listening on loopback (127.0.0.1) only";
    return QHostAddress(QHostAddress::LocalHost);
  }
  if (host.isEmpty() && !m_access.requiresToken() && !options.insecure) {
    wanted = QHostAddress(QHostAddress::LocalHost);
  }
  // Loopback needs no token, so this returns before the token and insecure checks below. A token
  // that is set is still demanded from local clients by m_access.
  if (isLoopback(wanted)) {
    if (!m_access.requiresToken()) {
      LOG_INFO << "No \"token\" in the server configuration: listening on loopback ("
               << wanted.toString().toStdString()
               << ") only. To serve other machines, set \"token\" in setup.cfg (clients then connect to"
                  " ws://HOST:PORT/?token=TOKEN) and optionally \"host\".";
    }
    return wanted;
  }
  if (m_access.requiresToken()) {
    return wanted;
  }
  // Reached only for an explicitly configured address beyond loopback with no token, because an
  // empty host was already turned into loopback above.
  if (!options.insecure) {
    LOG_WARNING << "\"host\" " << logSafe(host.toStdString())
                << " needs a \"token\" (or \"insecure\": true); listening on loopback (127.0.0.1) only";
    return QHostAddress(QHostAddress::LocalHost);
  }
  LOG_WARNING << "INSECURE: listening on " << wanted.toString().toStdString()
              << " without a token; anyone who can reach this port can render and read the"
                 " server's volume files. Set \"token\" in setup.cfg.";
  return wanted;
}

StreamServer::~StreamServer()
{
  // Quitting is already under way (or the server is torn down on purpose): closing the
  // listening socket must not ask the application to quit again.
  disconnect(m_webSocketServer, nullptr, this, nullptr);
  // The front door is cut off as well, so no upgrade can bring in a new client while the tables
  // are being emptied.
  disconnect(m_frontDoor, nullptr, this, nullptr);
  m_frontDoor->close();
  m_webSocketServer->close();

  QList<QPointer<QWebSocket>> clients;
  // Each socket is disconnected from this object before abort, so socketDisconnected does not run
  // and change m_clients during the loop. Deleting the sockets waits until the threads are done.
  for (QWebSocket* client : m_clients) {
    disconnect(client, nullptr, this, nullptr);
    client->abort();
    clients.append(client);
  }
  m_clients.clear();
  m_renderersForClient.clear();
  m_budgets.clear();
  m_renderers.clear();

  // Threads of clients that left earlier may still be winding down; they are children
  // too. A thread may be blocked handing over a frame, so keep delivering those calls
  // (sendImage drops them: no client is listed any more) until every thread is done.
  QList<QPointer<Renderer>> threads;
  // Searches the children instead of m_renderers, because socketDisconnected removes a renderer
  // from that list while its thread may still be running. All threads are told to stop before any
  // is waited for, so they wind down in parallel.
  for (Renderer* renderer : findChildren<Renderer*>(QString(), Qt::FindDirectChildrenOnly)) {
    renderer->stop();
    threads.append(renderer);
  }
  for (const QPointer<Renderer>& renderer : threads) {
    // A plain wait() without a limit would deadlock: the render thread may be blocked until this
    // thread runs sendImage. Waiting 10 ms at a time with event processing in between lets that
    // call finish. The QPointer turns null if the renderer is deleted meanwhile, which ends the
    // loop.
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

bool
StreamServer::loadTls(QSslConfiguration& configuration)
{
#ifndef QT_NO_SSL
  // Key material is never logged.
  const QByteArray certificateBytes = readSmallFile(QStringLiteral("mr.crt"));
  const QByteArray keyBytes = readSmallFile(QStringLiteral("mr.key"));
  if (certificateBytes.isEmpty() && keyBytes.isEmpty()) {
    LOG_INFO << "No TLS certificate and key (mr.crt, mr.key): serving plain ws://";
    return false;
  }
  const QSslCertificate certificate(certificateBytes, QSsl::Pem);
  QSslKey key(keyBytes, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, QByteArray());
  // QSslKey has to be told the algorithm, so the same bytes are tried as RSA and then as EC. The
  // pass phrase is empty, so an encrypted key stays null in both attempts.
  if (key.isNull()) {
    key = QSslKey(keyBytes, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey, QByteArray());
  }
  if (certificate.isNull() || key.isNull()) {
    LOG_WARNING << "TLS not used: " << (certificate.isNull() ? "mr.crt is not a PEM certificate" : "")
                << (certificate.isNull() && key.isNull() ? " and " : "")
                << (key.isNull() ? "mr.key is not a PEM private key without pass phrase" : "")
                << "; serving plain ws://";
    return false;
  }
  if (!QSslSocket::supportsSsl()) {
    LOG_WARNING << "TLS not used: this build has no TLS library; serving plain ws://";
    return false;
  }
  configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(certificate);
  configuration.setPrivateKey(key);
  // Clients are not asked for a certificate; admission is decided by AccessPolicy after the
  // handshake.
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  configuration.setProtocol(QSsl::SecureProtocols);
  LOG_INFO << "TLS certificate mr.crt and key mr.key loaded: serving wss:// (TLS) only";
  return true;
#else
  Q_UNUSED(configuration);
  LOG_INFO << "No TLS support in this build: serving plain ws://";
  return false;
#endif
}

// Asks the front door, because the WebSocket server never listens and would report false.
bool
StreamServer::isListening() const
{
  return m_frontDoor->isListening();
}

quint16
StreamServer::serverPort() const
{
  return m_frontDoor->serverPort();
}

// The resolution is 0 until the first client is accepted, since renderers are created per client.
// After that it keeps the largest value seen, even when that client has left.
QByteArray
StreamServer::serverInfoJson() const
{
  QJsonObject info;
  info.insert(QStringLiteral("maxClients"), kMaxClients);
  info.insert(QStringLiteral("clients"), m_clients.size());
  info.insert(QStringLiteral("maxResolution"), m_maxResolution);
  info.insert(QStringLiteral("preloaded"), QJsonArray::fromStringList(m_preloaded));
  return QJsonDocument(info).toJson(QJsonDocument::Compact);
}

// Once the WebSocket server has completed the handshake on this socket it emits newConnection, and
// onNewConnection takes over.
void
StreamServer::onWebSocketUpgrade(QTcpSocket* socket)
{
  HttpFrontDoor::passToWebSocketServer(*m_webSocketServer, socket);
}

QHostAddress
StreamServer::serverAddress() const
{
  return m_frontDoor->serverAddress();
}

void
StreamServer::refuseConnection(QWebSocket* socket, const QString& reason)
{
  {
    logbudget::Scope scope(&m_refusalLog);
    LOG_INFO << "Refused client " << peerOf(socket) << ": " << reason.toStdString();
  }
  // Whatever it sends while the close completes is not wanted; a large message would
  // only cost memory.
  socket->setMaxAllowedIncomingMessageSize(1024);
  // The socket is in no table, so socketDisconnected will never clean it up; it has to delete
  // itself. The connection is made before close so that an immediate disconnect is not missed.
  connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
  socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
  QTimer::singleShot(kCloseGraceMs, socket, [socket]() { socket->abort(); });
}

void
StreamServer::onNewConnection()
{
  QWebSocket* socket = m_webSocketServer->nextPendingConnection();
  if (!socket) {
    return;
  }
  // Before anything is set up for it: no render thread, no table entry.
  const QString refusal = m_access.refusal(socket->requestUrl(), socket->origin());
  if (!refusal.isEmpty()) {
    refuseConnection(socket, refusal);
    return;
  }
  // A client being closed still holds its slot until its socket disconnects. With four clients
  // connected, a fifth is turned away even if one of the four is in its close handshake.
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
  connect(socket, &QWebSocket::pong, this, &StreamServer::onPong);
  connect(socket, &QWebSocket::bytesWritten, this, &StreamServer::onBytesWritten);
  m_clients.append(socket);
  // The idle clock starts at acceptance, so a client that never sends anything is timed out too.
  // pingSent stays invalid, which makes the next housekeeping tick send the first ping. The
  // in-flight counters are shared with the requests made from this client's batches.
  ClientBudget& budget = m_budgets[socket];
  budget.inFlight = std::make_shared<InFlight>();
  budget.lastHeard.start();

  const int n = m_renderers.size();
  Renderer* renderer = new Renderer(QStringLiteral("Thread ") + QString::number(n), this, m_glMutex);
  m_renderers.append(renderer);
  // The render thread blocks until sendImage returns, so it cannot produce frames faster than this
  // thread handles them. The price is that this thread must never wait for a renderer without
  // processing events.
  connect(
    renderer, &Renderer::requestProcessed, this, &StreamServer::sendImage, Qt::BlockingQueuedConnection);
  connect(renderer, &Renderer::sendString, this, &StreamServer::sendString);
  m_maxResolution = std::max(m_maxResolution, renderer->maxRenderTargetSize());
  LOG_INFO << "Starting thread" << n << "...";
  renderer->start();
  // Filling this in after start() is fine: messages and frames for the client are delivered by the
  // event loop, which runs again only after this slot returns.
  m_renderersForClient.insert(socket, renderer);

  // The path only: the query holds the token.
  LOG_DEBUG << "new client!" << logSafe(socket->requestUrl().path().toStdString()) << "; "
            << socket->peerAddress().toString().toStdString() << ":" << socket->peerPort() << "; "
            << logSafe(socket->peerName().toStdString());
}

void
StreamServer::onSslErrors(const QList<QSslError>& errors)
{
  for (const QSslError& error : errors) {
    logbudget::Scope scope(&m_refusalLog);
    LOG_INFO << "SSL ERROR: " << logSafe(error.errorString().toStdString());
  }
}

// The content is ignored, but a text still counts as activity, so a client can use one to avoid
// the idle timeout.
void
StreamServer::processTextMessage(QString /*message*/)
{
  QWebSocket* client = qobject_cast<QWebSocket*>(sender());
  if (m_budgets.contains(client)) {
    m_budgets[client].lastHeard.restart();
  }
}

// The checks run from cheap to costly: queue length and byte total before parsing, command counts
// after it. A full queue closes the client, while an oversized batch or total only refuses that
// batch.
void
StreamServer::processBinaryMessage(QByteArray message)
{
  QWebSocket* client = qobject_cast<QWebSocket*>(sender());
  Renderer* renderer = client ? m_renderersForClient.value(client, nullptr) : nullptr;
  if (!renderer || !m_budgets.contains(client)) {
    return;
  }
  ClientBudget& budget = m_budgets[client];
  budget.lastHeard.restart();
  if (budget.closing) {
    return;
  }
  if (renderer->queueLength() >= kMaxQueuedRequests) {
    LOG_WARNING << "Closing client " << peerOf(client) << ": more than " << kMaxQueuedRequests
                << " requests waiting for its render thread";
    closeClient(
      client, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many pending requests"));
    return;
  }
  const InFlight& inFlight = *budget.inFlight;
  // The new message is included in the sum and the limit itself is allowed: with 60 MiB in flight
  // a 4 MiB message is accepted and a 5 MiB one refused. The counters are atomic because they are
  // also used outside this thread.
  if (inFlight.bytes.load() + message.size() > kMaxBytesInFlight) {
    refuseBatch(client,
                renderer,
                QStringLiteral("the server is still working through %1 bytes of earlier batches of this "
                               "client (at most %2); batch not executed")
                  .arg(inFlight.bytes.load())
                  .arg(kMaxBytesInFlight));
    return;
  }

  CommandBuffer buffer(static_cast<size_t>(message.size()),
                       reinterpret_cast<const uint8_t*>(message.constData()));
  // Must be set before processBuffer, so that parsing is bound by the limit.
  buffer.setMaxCommands(kMaxCommandsPerBatch);
  buffer.processBuffer();
  if (buffer.exceededMaxCommands()) {
    refuseBatch(
      client,
      renderer,
      QStringLiteral("more than %1 commands in one batch; batch not executed").arg(kMaxCommandsPerBatch));
    return;
  }
  std::vector<std::unique_ptr<Command>> commands = buffer.getQueue();
  // The same rule as for bytes, now that the number is known: 45000 in flight plus 5000 is
  // accepted, plus 5001 is refused.
  if (inFlight.commands.load() + int64_t(commands.size()) > kMaxCommandsInFlight) {
    refuseBatch(client,
                renderer,
                QStringLiteral("the server is still working through %1 commands of earlier batches of "
                               "this client (at most %2); batch not executed")
                  .arg(inFlight.commands.load())
                  .arg(kMaxCommandsInFlight));
    return;
  }
  auto* request = new RenderRequest(client, std::move(commands), QString::fromStdString(peerOf(client)));
  // Counted in before the request is handed over; afterwards the render thread could finish it
  // before it was ever counted.
  request->countIn(budget.inFlight, message.size());
  renderer->addRequest(request);
}

// The error text goes out at once and can overtake replies and frames of earlier batches still
// being rendered. The empty request is not counted into the in-flight totals, but it does occupy
// the queue, so a client that keeps sending refused batches faster than they render still reaches
// kMaxQueuedRequests and is closed.
void
StreamServer::refuseBatch(QWebSocket* client, Renderer* renderer, const QString& reason)
{
  {
    logbudget::Scope scope(&m_refusalLog);
    LOG_WARNING << "Batch of " << peerOf(client) << " refused: " << reason.toStdString();
  }
  sendText(client, m_budgets[client], batchRefusalJson(reason));
  // Still one frame per batch (of the unchanged scene), so a client waiting for it is
  // not left hanging.
  renderer->addRequest(new RenderRequest(
    client, std::vector<std::unique_ptr<Command>>(), QString::fromStdString(peerOf(client))));
}

// Compares byte positions instead of tracking single frames. With two frames of 100 bytes,
// frameEnds is 100 and 200; if the socket still holds 100 bytes, 100 are written, the first frame
// is dropped and the result is 1. With 101 bytes held, both still count. Finished entries are
// removed, so the deque stays short.
int
StreamServer::unsentFrames(QWebSocket* client, ClientBudget& budget) const
{
  // Whatever the socket still holds is the tail of what was handed to it.
  const qint64 written = budget.queuedBytes - client->bytesToWrite();
  while (!budget.frameEnds.empty() && budget.frameEnds.front() <= written) {
    budget.frameEnds.pop_front();
  }
  return int(budget.frameEnds.size());
}

void
StreamServer::send(QWebSocket* client, ClientBudget& budget, const QByteArray& bytes, bool frame)
{
  // The growth of the socket's buffer is measured instead of using bytes.size(), because WebSocket
  // framing adds bytes and unsentFrames subtracts bytesToWrite from the same count. The lower
  // bound of 0 keeps queuedBytes from running backwards if the buffer shrank during the call.
  const qint64 before = client->bytesToWrite();
  client->sendBinaryMessage(bytes);
  budget.queuedBytes += std::max<qint64>(0, client->bytesToWrite() - before);
  if (frame) {
    budget.frameEnds.push_back(budget.queuedBytes);
  }
}

// Texts add to queuedBytes but have no entry in frameEnds. Leaving them out would shift the
// position of each later frame.
void
StreamServer::sendText(QWebSocket* client, ClientBudget& budget, const QString& text)
{
  const qint64 before = client->bytesToWrite();
  client->sendTextMessage(text);
  budget.queuedBytes += std::max<qint64>(0, client->bytesToWrite() - before);
}

// Only the first call has an effect. Setting closing makes sendImage drop further frames, so the
// held frame cleared here cannot be filled again and sent by onBytesWritten. The table entries
// stay until the socket disconnects.
void
StreamServer::closeClient(QWebSocket* client, QWebSocketProtocol::CloseCode code, const QString& reason)
{
  if (m_budgets.contains(client)) {
    ClientBudget& budget = m_budgets[client];
    if (budget.closing) {
      return;
    }
    budget.closing = true;
    budget.heldFrame.clear();
  }
  client->close(code, reason);
  // A peer that does not read will not answer the close either.
  QTimer::singleShot(kCloseGraceMs, client, [client]() { client->abort(); });
}

void
StreamServer::onPong(quint64 /*elapsedTime*/, const QByteArray& /*payload*/)
{
  QWebSocket* client = qobject_cast<QWebSocket*>(sender());
  if (m_budgets.contains(client)) {
    m_budgets[client].pingOutstanding = false;
  }
}

void
StreamServer::onBytesWritten(qint64 /*bytes*/)
{
  QWebSocket* client = qobject_cast<QWebSocket*>(sender());
  if (!m_budgets.contains(client) || !isLiveClient(client)) {
    return;
  }
  ClientBudget& budget = m_budgets[client];
  if (!budget.heldFrame.isEmpty() && unsentFrames(client, budget) == 0) {
    // The held frame is taken out before sending, so a bytesWritten signal raised during the send
    // finds nothing to send twice.
    const QByteArray frame = std::move(budget.heldFrame);
    budget.heldFrame.clear();
    send(client, budget, frame, true);
  }
}

void
StreamServer::checkIdleClients()
{
  // Works on a copy, because close and abort can lead to socketDisconnected, which removes entries
  // from m_clients. The m_budgets test below then skips clients that are already gone.
  const QList<QWebSocket*> clients = m_clients;
  for (QWebSocket* client : clients) {
    if (!m_budgets.contains(client)) {
      continue;
    }
    ClientBudget& budget = m_budgets[client];
    if (budget.closing) {
      continue;
    }
    Renderer* renderer = m_renderersForClient.value(client, nullptr);
    const bool busy = (renderer && renderer->isBusy()) || !budget.heldFrame.isEmpty();
    if (busy) {
      // Waiting for its own frames is not silence.
      budget.lastHeard.restart();
    }
    if (m_idleTimeoutS > 0 && budget.lastHeard.elapsed() > qint64(m_idleTimeoutS) * 1000) {
      LOG_INFO << "Closing client " << peerOf(client) << ": nothing received for more than " << m_idleTimeoutS
               << " s";
      closeClient(client,
                  QWebSocketProtocol::CloseCodeGoingAway,
                  QStringLiteral("idle for more than %1 s").arg(m_idleTimeoutS));
      continue;
    }
    if (budget.pingOutstanding) {
      // The deadline is twice the ping interval: at 30 s, a ping unanswered for more than 60 s
      // drops the client. This also applies to a busy client, whose idle clock is being restarted
      // above.
      if (budget.pingSent.elapsed() > 2 * qint64(m_pingIntervalMs)) {
        LOG_INFO << "Dropping client " << peerOf(client) << ": no answer to a ping within "
                 << 2 * m_pingIntervalMs / 1000 << " s";
        // Aborts without a close frame, as the peer is not answering. The budget reference must
        // not be used after abort, since the disconnect handler removes the entry.
        budget.closing = true;
        client->abort();
      }
    } else if (!budget.pingSent.isValid() || budget.pingSent.elapsed() >= m_pingIntervalMs) {
      budget.pingOutstanding = true;
      budget.pingSent.start();
      client->ping();
    }
  }
}

bool
StreamServer::isLiveClient(QWebSocket* client) const
{
  // The list is searched before the pointer is used. A request can outlive its client, and the
  // pointer is only known to be valid while m_clients still holds it.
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
  // Takes ownership first, so the request is freed on each return path, including frames dropped
  // for clients that have left.
  std::unique_ptr<RenderRequest> owned(request);
  QWebSocket* client = request ? request->getClient() : nullptr;
  if (!isLiveClient(client) || !m_budgets.contains(client)) {
    return;
  }
  ClientBudget& budget = m_budgets[client];
  if (budget.closing) {
    return;
  }
  const int unsent = unsentFrames(client, budget);
  // A client not in stream mode is owed every frame, so none can be skipped; with four still
  // unsent, the next one closes the connection instead. Stream frames are never a reason to close
  // here.
  if (!request->streamFrame && unsent >= kMaxUnsentFrames) {
    LOG_WARNING << "Closing client " << peerOf(client) << ": " << unsent << " frames sent and not read";
    closeClient(
      client, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("frames are not being read"));
    return;
  }
  FrameTiming timing;
  timing.renderMs = request->renderMs;
  timing.readbackMs = request->readbackMs;

  QElapsedTimer timer;
  timer.start();
  // Encoding happens on the main thread while the render thread waits, and before the choice to
  // hold the frame, so heldFrame contains finished JPEG bytes.
  const QByteArray jpeg = encodeJpeg(image);
  timing.encodeMs = elapsedMs(timer);
  timing.bytes = jpeg.size();

  if (request->streamFrame && unsent > 0) {
    // Stream mode: only the newest frame waits; it goes out when the earlier ones have.
    budget.heldFrame = jpeg;
    return;
  }
  LOG_DEBUG << "Send Image " << jpeg.size() << " bytes to " << peerOf(client);
  timer.restart();
  send(client, budget, jpeg, true);
  timing.sendMs = elapsedMs(timer);
  // Reached only for frames sent directly. A held frame leaves the previous timing in place, even
  // when onBytesWritten sends it later.
  m_lastFrameTiming = timing;
}

// Leaves the request alone; sendImage is the one that frees it.
void
StreamServer::sendString(RenderRequest* request, QString s)
{
  QWebSocket* client = request ? request->getClient() : nullptr;
  if (isLiveClient(client) && m_budgets.contains(client)) {
    sendText(client, m_budgets[client], s);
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
            << "code: (" << client->closeCode() << ":" << logSafe(client->closeReason().toStdString()) << ")";

  Renderer* renderer = m_renderersForClient.value(client, nullptr);
  if (renderer) {
    // The thread is not waited for here, since it may be blocked handing a frame to this very
    // thread. It deletes itself when finished, and as a child of the server it is still found by
    // the destructor if that comes first.
    connect(renderer, &QThread::finished, renderer, &QObject::deleteLater);
    renderer->stop();
    // If the thread ended before the connection above was made, its finished signal has already
    // passed, so deletion is requested directly. A second deleteLater does no harm.
    if (renderer->isFinished()) {
      renderer->deleteLater();
    }
  }
  // From here on isLiveClient is false for this socket, so frames still on their way are
  // discarded, and the client slot is free even if the old thread is still winding down.
  m_clients.removeAll(client);
  m_renderers.removeAll(renderer);
  m_renderersForClient.remove(client);
  m_budgets.remove(client);
  client->deleteLater();
}

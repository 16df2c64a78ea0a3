#include "server/HttpFrontDoor.h"

#include "renderlib/core/Logging.h"

#include <QFile>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocketServer>

// Outside any namespace, as the resource compiler's initialiser demands.
static void
initWebPageResources()
{
  Q_INIT_RESOURCE(WebPage);
}

namespace {

// A finished answer is given this long to reach the peer before the socket is cut.
constexpr int kLingerMs = 5000;

struct PageFile
{
  const char* path;
  const char* resource;
  const char* contentType;
};

// The page's files as the browser asks for them, and where the build put them.
const PageFile kPageFiles[] = {
  { "/", ":/web/index.html", "text/html; charset=utf-8" },
  { "/index.html", ":/web/index.html", "text/html; charset=utf-8" },
  { "/style.css", ":/web/style.css", "text/css; charset=utf-8" },
  { "/app.mjs", ":/web/app.mjs", "text/javascript; charset=utf-8" },
  { "/commands.mjs", ":/web/commands.mjs", "text/javascript; charset=utf-8" },
  { "/camera.mjs", ":/web/camera.mjs", "text/javascript; charset=utf-8" },
  { "/script.mjs", ":/web/script.mjs", "text/javascript; charset=utf-8" },
  { "/favicon.svg", ":/web/favicon.svg", "image/svg+xml" },
};

QByteArray
reasonPhrase(int status)
{
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

// Offset just past the blank line that ends the head, or -1. A bare LF line end is
// accepted as well as CRLF, like most servers do.
int
headEnd(const QByteArray& data)
{
  const int crlf = data.indexOf("\r\n\r\n");
  const int lf = data.indexOf("\n\n");
  if (crlf >= 0 && (lf < 0 || crlf + 2 <= lf)) {
    return crlf + 4;
  }
  return lf >= 0 ? lf + 2 : -1;
}

struct RequestHead
{
  QByteArray method;
  QByteArray target;
  QMap<QByteArray, QByteArray> headers; // lower-case names
};

bool
parseHead(const QByteArray& head, RequestHead& out)
{
  QList<QByteArray> lines = head.split('\n');
  for (QByteArray& line : lines) {
    if (line.endsWith('\r')) {
      line.chop(1);
    }
  }
  if (lines.isEmpty()) {
    return false;
  }
  const QList<QByteArray> parts = lines.first().split(' ');
  if (parts.size() != 3 || parts[0].isEmpty() || !parts[1].startsWith('/') ||
      !parts[2].startsWith("HTTP/1.")) {
    return false;
  }
  out.method = parts[0];
  out.target = parts[1];
  for (int i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    if (line.isEmpty()) {
      continue;
    }
    const int colon = line.indexOf(':');
    if (colon <= 0) {
      return false;
    }
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    // Repeated fields combine into one comma-separated list.
    out.headers[name] = out.headers.contains(name) ? out.headers[name] + ", " + value : value;
  }
  return true;
}

bool
hasToken(const QByteArray& list, const QByteArray& token)
{
  for (const QByteArray& item : list.split(',')) {
    if (item.trimmed().toLower() == token) {
      return true;
    }
  }
  return false;
}

std::string
peerOf(const QTcpSocket* socket)
{
  return (socket->peerAddress().toString() + ":" + QString::number(socket->peerPort())).toStdString();
}

} // namespace

HttpFrontDoor::HttpFrontDoor(QObject* parent)
  : QTcpServer(parent)
{
}

HttpFrontDoor::~HttpFrontDoor()
{
  // Sockets still pending are children and go with this object; their timers with them.
  m_pending.clear();
}

void
HttpFrontDoor::addFile(const QString& path, const QByteArray& contentType, const QByteArray& body)
{
  m_resources[path] = Resource{ contentType, body, nullptr };
}

void
HttpFrontDoor::addGenerated(const QString& path,
                            const QByteArray& contentType,
                            std::function<QByteArray()> make)
{
  m_resources[path] = Resource{ contentType, QByteArray(), std::move(make) };
}

void
HttpFrontDoor::addBuiltInPage()
{
  initWebPageResources();
  for (const PageFile& file : kPageFiles) {
    QFile resource(QString::fromLatin1(file.resource));
    if (!resource.open(QIODevice::ReadOnly)) {
      LOG_WARNING << "Browser page file " << file.resource << " is missing from the build";
      continue;
    }
    addFile(QString::fromLatin1(file.path), file.contentType, resource.readAll());
  }
}

void
HttpFrontDoor::setTlsConfiguration(const QSslConfiguration& configuration)
{
  m_tls = configuration;
#ifndef QT_NO_SSL
  m_secure = QSslSocket::supportsSsl() && !configuration.localCertificate().isNull() &&
             !configuration.privateKey().isNull();
#else
  m_secure = false;
#endif
}

void
HttpFrontDoor::incomingConnection(qintptr descriptor)
{
  QTcpSocket* socket = nullptr;
#ifndef QT_NO_SSL
  if (m_secure) {
    auto* tls = new QSslSocket(this);
    if (tls->setSocketDescriptor(descriptor)) {
      tls->setSslConfiguration(m_tls);
      tls->startServerEncryption();
    }
    socket = tls;
  }
#endif
  if (!socket) {
    socket = new QTcpSocket(this);
    socket->setSocketDescriptor(descriptor);
  }
  if (socket->state() != QAbstractSocket::ConnectedState) {
    socket->deleteLater();
    return;
  }
  if (m_pending.size() >= kMaxPendingHeads) {
    LOG_WARNING << "Refusing connection from " << peerOf(socket) << ": " << kMaxPendingHeads
                << " connections are still sending their request";
    socket->abort();
    socket->deleteLater();
    return;
  }

  // Qt stops reading from the network once this much is buffered, so a peer that
  // never ends its head cannot make the buffer grow.
  socket->setReadBufferSize(kMaxHeadBytes + 16);
  auto* timer = new QTimer(socket);
  timer->setSingleShot(true);
  m_pending.insert(socket, timer);
  connect(timer, &QTimer::timeout, this, [this, socket]() {
    LOG_DEBUG << "HTTP request head from " << peerOf(socket) << " not complete within " << kHeadTimeoutMs
              << " ms";
    respond(socket, 408, "text/plain; charset=utf-8", "Request head not complete in time.\n");
  });
  connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { examineHead(socket); });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket]() { forget(socket); });
  timer->start(kHeadTimeoutMs);
  if (socket->bytesAvailable() > 0) {
    examineHead(socket);
  }
}

void
HttpFrontDoor::examineHead(QTcpSocket* socket)
{
  if (!m_pending.contains(socket)) {
    return;
  }
  const QByteArray data = socket->peek(kMaxHeadBytes + 4);
  const int end = headEnd(data);
  if (end < 0 || end > kMaxHeadBytes) {
    if (data.size() >= kMaxHeadBytes) {
      LOG_DEBUG << "HTTP request head from " << peerOf(socket) << " is over " << kMaxHeadBytes << " bytes";
      respond(socket, 431, "text/plain; charset=utf-8", "Request head too large.\n");
    }
    return;
  }

  RequestHead head;
  if (!parseHead(data.left(end), head)) {
    respond(socket, 400, "text/plain; charset=utf-8", "Malformed request.\n");
    return;
  }

  if (hasToken(head.headers.value("upgrade"), "websocket")) {
    if (head.method != "GET") {
      respond(
        socket, 405, "text/plain; charset=utf-8", "WebSocket upgrades use GET.\n", false, "Allow: GET\r\n");
      return;
    }
    QTimer* timer = m_pending.take(socket);
    delete timer;
    disconnect(socket, nullptr, this, nullptr);
    socket->setReadBufferSize(0);
    socket->setParent(nullptr);
    emit webSocketUpgrade(socket);
    return;
  }

  const bool headOnly = head.method == "HEAD";
  if (head.method != "GET" && !headOnly) {
    respond(
      socket, 405, "text/plain; charset=utf-8", "Only GET is served here.\n", false, "Allow: GET, HEAD\r\n");
    return;
  }
  QByteArray path = head.target;
  const int query = path.indexOf('?');
  if (query >= 0) {
    path.truncate(query);
  }
  const auto found = m_resources.constFind(QString::fromUtf8(path));
  if (found == m_resources.constEnd()) {
    respond(socket, 404, "text/plain; charset=utf-8", "Not found.\n", headOnly);
    return;
  }
  const QByteArray body = found->make ? found->make() : found->body;
  respond(socket, 200, found->contentType, body, headOnly);
}

void
HttpFrontDoor::respond(QTcpSocket* socket,
                       int status,
                       const QByteArray& contentType,
                       const QByteArray& body,
                       bool headOnly,
                       const QByteArray& extraHeaders)
{
  // What the peer sent is not needed any more; reading it keeps the close orderly (a
  // socket closed with unread data resets the connection, and the peer might lose
  // the answer).
  socket->readAll();
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + reasonPhrase(status) + "\r\n";
  out += "Content-Type: " + contentType + "\r\n";
  out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  out += "Cache-Control: no-cache\r\n";
  out += "X-Content-Type-Options: nosniff\r\n";
  // The page loads only its own files and talks only to this server; a token in its
  // address is not passed on to other sites.
  out += "Content-Security-Policy: default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' blob: "
         "data:\r\n";
  out += "Referrer-Policy: no-referrer\r\n";
  out += extraHeaders;
  out += "Connection: close\r\n\r\n";
  if (!headOnly) {
    out += body;
  }
  socket->write(out);
  finish(socket);
}

void
HttpFrontDoor::finish(QTcpSocket* socket)
{
  if (QTimer* timer = m_pending.value(socket, nullptr)) {
    timer->stop();
    disconnect(timer, nullptr, this, nullptr);
  }
  disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
  // Still counted as pending until it is gone, so a flood of requests stays bounded.
  connect(socket, &QTcpSocket::readyRead, socket, [socket]() { socket->readAll(); });
  QTimer::singleShot(kLingerMs, socket, [this, socket]() {
    socket->abort();
    forget(socket);
  });
  socket->disconnectFromHost();
}

void
HttpFrontDoor::forget(QTcpSocket* socket)
{
  m_pending.remove(socket);
  socket->deleteLater();
}

void
HttpFrontDoor::passToWebSocketServer(QWebSocketServer& server, QTcpSocket* socket)
{
  server.handleConnection(socket);
  // The server starts reading when data arrives; this head arrived already (the
  // front door only peeked at it), so announce it once more.
  if (socket->bytesAvailable() > 0) {
    QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
  }
}

#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>

#include <functional>

class QTcpSocket;
class QTimer;
class QWebSocketServer;

// The render server's listening socket. Every accepted connection first sends an
// HTTP request head; the front door reads it without consuming it (peek), then
//  - hands a WebSocket upgrade, untouched, to whoever listens to webSocketUpgrade
//    (the stream server passes it on to its QWebSocketServer, which reads the same
//    head again and runs the protocol as before);
//  - answers GET/HEAD of a known page file, or a short 4xx for anything else (404
//    unknown path, 405 other method, 400 malformed head, 431 head over kMaxHeadBytes,
//    408 head not complete within kHeadTimeoutMs), and closes the connection.
// No HTTP connection ever reaches the stream server, so none takes a client slot.
// With a TLS configuration that has a certificate and key, every connection is TLS
// first (https:// and wss:// on the same port).
//
// Threads: main thread only. Owns the sockets it has not handed over.
class HttpFrontDoor : public QTcpServer
{
  Q_OBJECT

public:
  static constexpr int kMaxHeadBytes = 8 * 1024;
  static constexpr int kHeadTimeoutMs = 10000;
  // Connections whose head is still being read; more are refused at once, so a crowd
  // of idle connections cannot pile up sockets and timers.
  static constexpr int kMaxPendingHeads = 64;

  explicit HttpFrontDoor(QObject* parent = nullptr);
  ~HttpFrontDoor() override;

  // Serves body at path (an absolute path without query, such as "/" or "/app.mjs").
  void addFile(const QString& path, const QByteArray& contentType, const QByteArray& body);
  // The files of the browser page built into the program (web/ in the sources).
  void addBuiltInPage();
  // Body of GET path made when asked (for small JSON documents about the server).
  void addGenerated(const QString& path, const QByteArray& contentType, std::function<QByteArray()> make);

  // Used for connections accepted from now on; TLS only when the configuration has
  // both a local certificate and a private key.
  void setTlsConfiguration(const QSslConfiguration& configuration);
  bool isSecure() const { return m_secure; }

  int pendingHeadCount() const { return m_pending.size(); }

  // Gives a socket from webSocketUpgrade to server, which reads the handshake from it
  // and, when the handshake is good, offers a QWebSocket as a new connection. The
  // socket is freed with that QWebSocket, or by server when it refuses the handshake.
  static void passToWebSocketServer(QWebSocketServer& server, QTcpSocket* socket);

signals:
  // A connection whose head asks for a WebSocket upgrade, with the head still unread.
  // The receiver takes ownership of the socket (it has no parent any more).
  void webSocketUpgrade(QTcpSocket* socket);

protected:
  void incomingConnection(qintptr descriptor) override;

private:
  struct Resource
  {
    QByteArray contentType;
    QByteArray body;
    std::function<QByteArray()> make;
  };

  void examineHead(QTcpSocket* socket);
  void respond(QTcpSocket* socket,
               int status,
               const QByteArray& contentType,
               const QByteArray& body,
               bool headOnly = false,
               const QByteArray& extraHeaders = QByteArray());
  void finish(QTcpSocket* socket);
  void forget(QTcpSocket* socket);

  QMap<QString, Resource> m_resources;
  QHash<QTcpSocket*, QTimer*> m_pending;
  QSslConfiguration m_tls;
  bool m_secure = false;
};

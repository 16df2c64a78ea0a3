#pragma once

#include "renderlib/core/Logging.h"
#include "server/AccessPolicy.h"
#include "server/FairLock.h"
#include "server/ServerOptions.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QWebSocketProtocol>

#include <deque>
#include <memory>

class HttpFrontDoor;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;
struct InFlight;
class RenderRequest;
class Renderer;

// The render server's network front, on the main thread: a WebSocket server (wss://
// when mr.crt and mr.key in the working directory load, ws:// otherwise) that accepts
// up to kMaxClients clients, gives each a render thread, turns each binary message into
// a render request for it and sends back the reply texts and the frames (JPEG, quality
// kJpegQuality). Text messages are ignored. The port is held by an HttpFrontDoor,
// which serves the browser page and hands WebSocket upgrades on to the WebSocket
// server; plain HTTP never takes a client slot.
//
// Safe to leave running: clients are checked (AccessPolicy) before a render thread
// exists; each client's unsent frames, queued commands and bytes are bounded; a client
// silent for longer than the idle timeout, or not answering pings, is closed.
class StreamServer : public QObject
{
  Q_OBJECT

public:
  static constexpr int kMaxClients = 4;
  // How long a refused or closed client has to answer the close frame before its socket
  // is dropped.
  static constexpr int kCloseGraceMs = 5000;
  static constexpr int kJpegQuality = 92;
  // A command batch is a few hundred bytes; anything near this is not a batch.
  static constexpr qint64 kMaxMessageBytes = 16 * 1024 * 1024;
  // Requests a client may have waiting for its render thread before it is cut off,
  // so a client that sends faster than frames render cannot grow memory for ever.
  static constexpr size_t kMaxQueuedRequests = 1000;
  // Frames sent but not yet taken by a client's connection before it is closed (1008).
  // In stream mode only the newest waiting frame is kept instead.
  static constexpr int kMaxUnsentFrames = 4;
  // Commands of one batch; a longer batch is refused whole with an error reply.
  static constexpr size_t kMaxCommandsPerBatch = 10000;
  // Parsed commands and message bytes a client may have waiting or rendering; a batch
  // beyond either is refused with an error reply.
  static constexpr int64_t kMaxCommandsInFlight = 50000;
  static constexpr int64_t kMaxBytesInFlight = 64ll * 1024 * 1024;

  // Starts listening at once; a port in use leaves a server that never gets clients.
  explicit StreamServer(const ServerOptions& options, QObject* parent = nullptr);
  // Loopback only, no token, default budgets.
  explicit StreamServer(quint16 port, QObject* parent = nullptr);
  // Closes the WebSocket server and the client sockets, and waits for every render
  // thread to finish.
  ~StreamServer() override;

  bool isListening() const;
  quint16 serverPort() const;
  QHostAddress serverAddress() const;
  // Whether connections are TLS (wss://).
  bool isSecure() const { return m_secure; }
  int clientCount() const { return m_clients.size(); }
  // The volumes loaded at start-up (absolute paths), listed to browser pages.
  void setPreloadedFiles(const QStringList& paths) { m_preloaded = paths; }
  // What a browser page learns about the server (GET /server.json).
  QByteArray serverInfoJson() const;

  // Timings of the last frame sent, in milliseconds (main thread).
  struct FrameTiming
  {
    double renderMs = 0.0;
    double readbackMs = 0.0;
    double encodeMs = 0.0;
    double sendMs = 0.0;
    qint64 bytes = 0;
  };
  FrameTiming lastFrameTiming() const { return m_lastFrameTiming; }

  // JPEG bytes of image at kJpegQuality, as sent to clients.
  static QByteArray encodeJpeg(const QImage& image);

signals:
  void closed();

private slots:
  void onNewConnection();
  void onSslErrors(const QList<QSslError>& errors);
  void processTextMessage(QString message);
  void processBinaryMessage(QByteArray message);
  void socketDisconnected();
  void sendImage(RenderRequest* request, QImage image);
  void sendString(RenderRequest* request, QString s);
  void onWebSocketUpgrade(QTcpSocket* socket);
  void onPong(quint64 elapsedTime, const QByteArray& payload);
  void onBytesWritten(qint64 bytes);
  void checkIdleClients();

private:
  // What the server keeps per accepted client to hold it to its budgets (main thread).
  struct ClientBudget
  {
    std::shared_ptr<InFlight> inFlight;
    // Bytes handed to the socket so far, and where each sent frame ends in that count.
    qint64 queuedBytes = 0;
    std::deque<qint64> frameEnds;
    // Stream mode: the newest frame, waiting until the earlier ones have left.
    QByteArray heldFrame;
    QElapsedTimer lastHeard;
    QElapsedTimer pingSent;
    bool pingOutstanding = false;
    bool closing = false;
  };

  QHostAddress listenAddress(const ServerOptions& options) const;
  // The TLS configuration when both files load; logs which mode is used.
  bool loadTls(QSslConfiguration& configuration);
  bool isLiveClient(QWebSocket* client) const;
  int unsentFrames(QWebSocket* client, ClientBudget& budget) const;
  void send(QWebSocket* client, ClientBudget& budget, const QByteArray& bytes, bool frame);
  void sendText(QWebSocket* client, ClientBudget& budget, const QString& text);
  void closeClient(QWebSocket* client, QWebSocketProtocol::CloseCode code, const QString& reason);
  void refuseBatch(QWebSocket* client, Renderer* renderer, const QString& reason);
  void refuseConnection(QWebSocket* socket, const QString& reason);

  QWebSocketServer* m_webSocketServer = nullptr;
  HttpFrontDoor* m_frontDoor = nullptr;
  QStringList m_preloaded;
  // Largest render target side of the renderers seen so far; 0 before the first.
  int m_maxResolution = 0;
  QList<QWebSocket*> m_clients;
  QList<Renderer*> m_renderers;
  QMap<QWebSocket*, Renderer*> m_renderersForClient;
  QHash<QWebSocket*, ClientBudget> m_budgets;
  AccessPolicy m_access;
  bool m_secure = false;
  int m_idleTimeoutS = 0;
  int m_pingIntervalMs = 30000;
  QTimer* m_housekeeping = nullptr;
  // Refused handshakes are logged within this budget, so a flood cannot fill the disk.
  LogBudget m_refusalLog{ UINT32_MAX, 10 };
  FairLock m_glMutex;
  FrameTiming m_lastFrameTiming;
};

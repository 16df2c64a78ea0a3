#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSslError>
#include <QString>

class QWebSocket;
class QWebSocketServer;
class RenderRequest;
class Renderer;

// The render server's network front, on the main thread: a plain WebSocket server on
// every interface that accepts up to kMaxClients clients, gives each a render thread,
// turns each binary message into a render request for it and sends back the reply
// texts and the frames (JPEG, quality kJpegQuality). Text messages are ignored.
class StreamServer : public QObject
{
  Q_OBJECT

public:
  static constexpr int kMaxClients = 4;
  // How long a refused client has to answer the close frame before its socket is dropped.
  static constexpr int kCloseGraceMs = 5000;
  static constexpr int kJpegQuality = 92;
  // A command batch is a few hundred bytes; anything near this is not a batch.
  static constexpr qint64 kMaxMessageBytes = 16 * 1024 * 1024;
  // Requests a client may have waiting for its render thread before it is cut off,
  // so a client that sends faster than frames render cannot grow memory for ever.
  static constexpr size_t kMaxQueuedRequests = 1000;

  // Starts listening at once; a port in use leaves a server that never gets clients.
  explicit StreamServer(quint16 port, QObject* parent = nullptr);
  // Closes the WebSocket server and the client sockets, and waits for every render
  // thread to finish.
  ~StreamServer() override;

  bool isListening() const;
  quint16 serverPort() const;
  int clientCount() const { return m_clients.size(); }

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

private:
  void configureTls();
  bool isLiveClient(QWebSocket* client) const;

  QWebSocketServer* m_webSocketServer = nullptr;
  QList<QWebSocket*> m_clients;
  QList<Renderer*> m_renderers;
  QMap<QWebSocket*, Renderer*> m_renderersForClient;
  QMutex m_glMutex;
  FrameTiming m_lastFrameTiming;
};

#pragma once

#include <QPointer>
#include <QString>
#include <QWebSocket>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class Command;

// What one client has queued or rendering: its requests' parsed commands and message
// bytes. Shared by the server and the client's requests; a request adds its share when
// counted in and takes it back when destroyed, on whichever thread that is.
struct InFlight
{
  std::atomic<int64_t> commands{ 0 };
  std::atomic<int64_t> bytes{ 0 };
};

// One parsed command batch of one client, on its way to that client's render thread
// and back. Owns its commands. Made on the main thread; executed and rendered on the
// render thread; deleted on the main thread once its frame is sent (or dropped).
class RenderRequest
{
public:
  // peer is the client's "name(address:port)", taken while the socket is known to be
  // alive, so the render thread can log it without touching the socket.
  // client converts from a socket pointer on the main thread; the render thread passes
  // on another request's clientPointer(), never a raw pointer it cannot vouch for.
  RenderRequest(QPointer<QWebSocket> client, std::vector<std::unique_ptr<Command>> commands, QString peer);
  ~RenderRequest();

  RenderRequest(const RenderRequest&) = delete;
  RenderRequest& operator=(const RenderRequest&) = delete;

  // Null once the socket object has been deleted: a late frame can never reach another
  // client that happens to get the same address. Dereference on the main thread only.
  QWebSocket* getClient() const { return m_client.data(); }
  const QPointer<QWebSocket>& clientPointer() const { return m_client; }
  const std::vector<std::unique_ptr<Command>>& getParameters() const { return m_commands; }
  const QString& peer() const { return m_peer; }

  // Counts this request's commands and messageBytes in inFlight until it is destroyed.
  void countIn(std::shared_ptr<InFlight> inFlight, int64_t messageBytes);

  // Set by the render thread: the frame was rendered in stream mode, so a newer one may
  // replace it while it waits to be sent.
  bool streamFrame = false;

  // Filled by the render thread for the frame of this request, in milliseconds.
  double renderMs = 0.0;
  double readbackMs = 0.0;

private:
  QPointer<QWebSocket> m_client;
  std::vector<std::unique_ptr<Command>> m_commands;
  QString m_peer;
  std::shared_ptr<InFlight> m_inFlight;
  int64_t m_countedCommands = 0;
  int64_t m_countedBytes = 0;
};

#pragma once

#include <QPointer>
#include <QString>
#include <QWebSocket>

#include <memory>
#include <vector>

class Command;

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

  // Filled by the render thread for the frame of this request, in milliseconds.
  double renderMs = 0.0;
  double readbackMs = 0.0;

private:
  QPointer<QWebSocket> m_client;
  std::vector<std::unique_ptr<Command>> m_commands;
  QString m_peer;
};

#include "server/RenderRequest.h"

#include "renderlib/command/Command.h"

#include <QWebSocket>

RenderRequest::RenderRequest(QPointer<QWebSocket> client,
                             std::vector<std::unique_ptr<Command>> commands,
                             QString peer)
  : m_client(std::move(client))
  , m_commands(std::move(commands))
  , m_peer(std::move(peer))
{
}

RenderRequest::~RenderRequest() = default;

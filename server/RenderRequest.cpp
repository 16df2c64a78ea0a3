/*
 * Carries one client's parsed commands and keeps that client's shared totals balanced: the
 * destructor subtracts exactly what countIn added.
 */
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

RenderRequest::~RenderRequest()
{
  if (m_inFlight) {
    m_inFlight->commands -= m_countedCommands;
    m_inFlight->bytes -= m_countedBytes;
  }
}

void
RenderRequest::countIn(std::shared_ptr<InFlight> inFlight, int64_t messageBytes)
{
  // Only the first call with a non-null total counts; a second would overwrite the amounts the
  // destructor has to give back.
  if (m_inFlight || !inFlight) {
    return;
  }
  m_inFlight = std::move(inFlight);
  m_countedCommands = int64_t(m_commands.size());
  m_countedBytes = messageBytes;
  m_inFlight->commands += m_countedCommands;
  m_inFlight->bytes += m_countedBytes;
}

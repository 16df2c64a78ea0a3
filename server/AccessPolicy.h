#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

// Who may use the render server, decided from a client's WebSocket handshake before
// anything is set up for it (main thread, no state).
//
// - With a token, the request URL must carry it as the query parameter "token"
//   (ws://host:port/?token=...; browsers cannot send other headers). The comparison
//   takes the same time whatever the bytes are.
// - A browser names the page that opened the socket in its Origin header. The server's
//   own page (same host and port as the request's Host) and the configured origins are
//   accepted; any other page is refused, so a page on another site cannot drive the
//   server through a visitor's browser. Clients without an Origin (scripts) pass.
class AccessPolicy
{
public:
  AccessPolicy() = default;
  AccessPolicy(QByteArray token, QStringList origins);

  bool requiresToken() const { return !m_token.isEmpty(); }

  // Empty when the client may proceed, otherwise why it is refused (sent to the client
  // as the close reason, so it names no secret).
  QString refusal(const QUrl& requestUrl, const QString& origin) const;

  // Byte strings equal, in time that depends on neither content nor length.
  static bool sameSecret(const QByteArray& a, const QByteArray& b);
  // An origin reduced to "scheme://host:port" with the default port filled in; empty for
  // something that is not an http(s) origin.
  static QString normalOrigin(const QString& origin);

private:
  QByteArray m_token;
  QStringList m_origins;
};

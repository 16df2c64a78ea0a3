/*
 * Turns a handshake's URL and Origin into either an empty string, meaning accepted, or a refusal
 * text. The token is checked first, then the origin against the server's own address and the
 * configured list. Both configured and received origins go through normalOrigin, so they can be
 * compared as plain strings.
 */
#include "server/AccessPolicy.h"

#include <QCryptographicHash>
#include <QUrlQuery>

AccessPolicy::AccessPolicy(QByteArray token, QStringList origins)
  : m_token(std::move(token))
{
  for (const QString& origin : origins) {
    const QString normal = normalOrigin(origin);
    // Entries that are not http(s) origins are dropped without notice.
    if (!normal.isEmpty()) {
      m_origins.append(normal);
    }
  }
}

bool
AccessPolicy::sameSecret(const QByteArray& a, const QByteArray& b)
{
  // Digests first: equal length whatever was sent, so neither the length nor the first
  // differing byte shows in the time taken.
  const QByteArray da = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
  const QByteArray db = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
  unsigned char diff = 0;
  for (int i = 0; i < da.size(); ++i) {
    // Differences accumulate over all bytes, with no early exit.
    diff |= static_cast<unsigned char>(da[i] ^ db[i]);
  }
  return diff == 0;
}

QString
AccessPolicy::normalOrigin(const QString& origin)
{
  const QUrl url(origin.trimmed());
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https")) {
    return QString();
  }
  const int port = url.port(scheme == "https" ? 443 : 80);
  return scheme + "://" + url.host().toLower() + ":" + QString::number(port);
}

QString
AccessPolicy::refusal(const QUrl& requestUrl, const QString& origin) const
{
  if (requiresToken()) {
    const QUrlQuery query(requestUrl);
    if (!query.hasQueryItem(QStringLiteral("token"))) {
      return QStringLiteral("a token is required");
    }
    // Full decoding lets a token with reserved characters match: "a%26b" is compared as "a&b".
    const QByteArray given = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
    if (!sameSecret(given, m_token)) {
      return QStringLiteral("wrong token");
    }
  }
  // Reached only after the token check, so a client without an Origin still needs the token.
  if (origin.isEmpty()) {
    return QString();
  }
  const QString normal = normalOrigin(origin);
  if (normal.isEmpty()) {
    return QStringLiteral("origin not allowed");
  }
  // The server's own page: the page came from the host and port the socket asks for.
  const bool secure = requestUrl.scheme() == QStringLiteral("wss");
  const QString ownHost = requestUrl.host().toLower();
  const int ownPort = requestUrl.port(secure ? 443 : 80);
  const QUrl originUrl(normal);
  // The normalised origin has an explicit port, so only the request's port needs a default.
  if (!ownHost.isEmpty() && originUrl.host() == ownHost && originUrl.port() == ownPort) {
    return QString();
  }
  // An exact match: a listed host does not cover its subdomains or other ports.
  if (m_origins.contains(normal)) {
    return QString();
  }
  return QStringLiteral("origin not allowed");
}

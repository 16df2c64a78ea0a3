#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// How the render server listens and whom it serves (read from setup.cfg by the app).
struct ServerOptions
{
  // Only the low 16 bits name a port.
  quint16 port = 1235;
  // Address to listen on. Empty: every interface when a token is set (or insecure is
  // on), the loopback interface otherwise.
  QString host;
  // Required as the "token" query parameter of the WebSocket URL when not empty.
  QByteArray token;
  // Listen beyond loopback without a token (warned about at every start).
  bool insecure = false;
  // Browser page origins accepted besides the server's own ("https://lab.example:8443").
  QStringList origins;
  // A client that sends nothing for this long is closed; 0 never.
  int idleTimeoutS = 600;
};

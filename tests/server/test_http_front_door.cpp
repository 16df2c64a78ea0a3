// The HTTP front door on its own, on this process's event loop: an upgrade is handed on
// with its head unread, answered connections are closed and their sockets freed, and
// the number of connections still sending a head is bounded.
#include "server/HttpFrontDoor.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

const QByteArray kUpgrade = "GET /?token=x HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n";

std::unique_ptr<QTcpSocket>
connectTo(const HttpFrontDoor& door)
{
  auto socket = std::make_unique<QTcpSocket>();
  socket->connectToHost(QHostAddress::LocalHost, door.serverPort());
  EXPECT_TRUE(socket->waitForConnected(5000));
  return socket;
}

// Everything the peer sends until it closes.
QByteArray
readToClose(QTcpSocket& socket)
{
  QByteArray all;
  const bool closed = QTest::qWaitFor(
    [&] {
      all += socket.readAll();
      return socket.state() == QAbstractSocket::UnconnectedState;
    },
    15000);
  EXPECT_TRUE(closed) << "the door did not close the connection";
  return all + socket.readAll();
}

class HttpFrontDoorTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    door.addFile(QStringLiteral("/"), "text/html", "<p>page</p>");
    ASSERT_TRUE(door.listen(QHostAddress::LocalHost, 0));
  }

  // Sockets the door still holds (pending heads and answers being sent).
  int socketsHeld() const { return door.findChildren<QTcpSocket*>().size(); }

  HttpFrontDoor door;
};

TEST_F(HttpFrontDoorTest, UpgradeIsHandedOnWithItsHeadUnread)
{
  QPointer<QTcpSocket> handed;
  QObject::connect(&door, &HttpFrontDoor::webSocketUpgrade, [&](QTcpSocket* s) { handed = s; });
  auto client = connectTo(door);
  // In two pieces, as browsers sometimes send it.
  client->write(kUpgrade.left(20));
  client->flush();
  QTest::qWait(100);
  EXPECT_TRUE(handed.isNull());
  client->write(kUpgrade.mid(20));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !handed.isNull(); }, 5000));
  EXPECT_EQ(handed->parent(), nullptr);
  EXPECT_EQ(door.pendingHeadCount(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return handed->bytesAvailable() >= kUpgrade.size(); }, 2000));
  EXPECT_EQ(handed->readAll(), kUpgrade);
  delete handed.data();
}

TEST_F(HttpFrontDoorTest, AnsweredConnectionsAreClosedAndFreed)
{
  struct Case
  {
    QByteArray request;
    QByteArray statusLine;
  };
  const std::vector<Case> cases = {
    { "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK" },
    { "GET /elsewhere HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found" },
    { "PUT / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed" },
    { "GET / HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400 Bad Request" },
    { "GET / HTTP/2\r\n\r\n", "HTTP/1.1 400 Bad Request" },
    { "GET / HTTP/1.1\r\nX: " + QByteArray(HttpFrontDoor::kMaxHeadBytes, 'a'), "HTTP/1.1 431" },
  };
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      auto client = connectTo(door);
      client->write(c.request);
      const QByteArray reply = readToClose(*client);
      EXPECT_TRUE(reply.startsWith(c.statusLine))
        << c.request.left(40).toStdString() << " -> " << reply.left(60).toStdString();
    }
  }
  // Every answered socket is gone once its peer has closed.
  EXPECT_TRUE(QTest::qWaitFor([&] { return socketsHeld() == 0; }, 5000)) << socketsHeld();
  EXPECT_EQ(door.pendingHeadCount(), 0);
}

TEST_F(HttpFrontDoorTest, ConnectionsStillSendingAHeadAreBounded)
{
  std::vector<std::unique_ptr<QTcpSocket>> idle;
  for (int i = 0; i < HttpFrontDoor::kMaxPendingHeads; ++i) {
    idle.push_back(connectTo(door));
    idle.back()->write("GET / HT");
    // Lets the door accept it (connections past the listen backlog would wait).
    ASSERT_TRUE(QTest::qWaitFor([&] { return door.pendingHeadCount() == i + 1; }, 5000)) << i;
  }
  ASSERT_TRUE(
    QTest::qWaitFor([&] { return door.pendingHeadCount() == HttpFrontDoor::kMaxPendingHeads; }, 5000));
  // One more is refused at once, without an answer.
  auto extra = connectTo(door);
  extra->write("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(readToClose(*extra), QByteArray());
  EXPECT_EQ(door.pendingHeadCount(), HttpFrontDoor::kMaxPendingHeads);
  // Once they go, new connections are served again.
  idle.clear();
  ASSERT_TRUE(QTest::qWaitFor([&] { return door.pendingHeadCount() == 0; }, 5000));
  auto later = connectTo(door);
  later->write("GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(readToClose(*later).startsWith("HTTP/1.1 200 OK"));
}

} // namespace

#include <QWebSocket>
#include <QWebSocketServer>

namespace {

// The handed-on socket is freed with the WebSocket made from it (the stream server
// deletes that after a disconnect), so accepted upgrades do not leak sockets.
TEST_F(HttpFrontDoorTest, HandedSocketIsFreedWithTheWebSocketMadeFromIt)
{
  QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
  QPointer<QTcpSocket> handed;
  QObject::connect(&door, &HttpFrontDoor::webSocketUpgrade, [&](QTcpSocket* s) {
    handed = s;
    HttpFrontDoor::passToWebSocketServer(server, s);
  });
  QWebSocket client;
  client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(door.serverPort())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 5000));
  QWebSocket* accepted = server.nextPendingConnection();
  ASSERT_NE(accepted, nullptr);
  ASSERT_FALSE(handed.isNull());
  EXPECT_TRUE(QTest::qWaitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, 5000));
  delete accepted;
  EXPECT_TRUE(QTest::qWaitFor([&] { return handed.isNull(); }, 2000));
}

} // namespace

namespace {

// An upgrade the WebSocket server refuses (no key) is closed and its socket freed, so
// bad upgrades cannot pile up sockets.
TEST_F(HttpFrontDoorTest, RefusedUpgradeFreesTheSocket)
{
  QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
  QPointer<QTcpSocket> handed;
  QObject::connect(&door, &HttpFrontDoor::webSocketUpgrade, [&](QTcpSocket* s) {
    handed = s;
    HttpFrontDoor::passToWebSocketServer(server, s);
  });
  auto client = connectTo(door);
  client->write("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
  readToClose(*client);
  EXPECT_TRUE(QTest::qWaitFor([&] { return handed.isNull(); }, 3000));
}

} // namespace

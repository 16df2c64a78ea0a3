// The stream server in this process, with real WebSocket clients on the same event
// loop: limits that protect the server from a misbehaving client, and an orderly
// teardown while render threads are busy.
#include "renderlib/gl/Gl.h"

#include "server/StreamServer.h"

#include <QFile>
#include <QOpenGLContext>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

bool
haveGL()
{
  QOpenGLContext context;
  return context.create();
}

QByteArray
int32s(std::initializer_list<int32_t> values)
{
  QByteArray out;
  for (int32_t v : values) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.append(static_cast<char>(u >> shift));
    }
  }
  return out;
}

struct TestClient
{
  QWebSocket socket;
  int frames = 0;
  bool disconnected = false;

  TestClient()
  {
    QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray&) { ++frames; });
    QObject::connect(&socket, &QWebSocket::disconnected, [this] { disconnected = true; });
  }

  bool open(quint16 port)
  {
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000);
  }
};

class StreamServerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!haveGL()) {
      GTEST_SKIP() << "no OpenGL context available";
    }
    server = std::make_unique<StreamServer>(0);
    ASSERT_TRUE(server->isListening());
  }

  std::unique_ptr<StreamServer> server;
};

TEST_F(StreamServerTest, ClientFloodingRequestsIsClosedInsteadOfGrowingTheQueue)
{
  TestClient client;
  ASSERT_TRUE(client.open(server->serverPort()));
  // Many more requests than the render thread can answer meanwhile; each is a valid,
  // empty batch.
  for (size_t i = 0; i < StreamServer::kMaxQueuedRequests + 200; ++i) {
    client.socket.sendBinaryMessage(QByteArray());
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return client.disconnected; }, 30000));
  EXPECT_EQ(client.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
  EXPECT_LT(static_cast<size_t>(client.frames), StreamServer::kMaxQueuedRequests + 200);
  EXPECT_TRUE(QTest::qWaitFor([&] { return server->clientCount() == 0; }, 10000));

  // The server carries on for others.
  TestClient next;
  ASSERT_TRUE(next.open(server->serverPort()));
  next.socket.sendBinaryMessage(int32s({ 16, 32, 32 }));
  EXPECT_TRUE(QTest::qWaitFor([&] { return next.frames == 1; }, 20000));
}

TEST_F(StreamServerTest, OversizedMessageClosesTheClient)
{
  TestClient client;
  ASSERT_TRUE(client.open(server->serverPort()));
  client.socket.sendBinaryMessage(QByteArray(static_cast<int>(StreamServer::kMaxMessageBytes) + 1, '\0'));
  ASSERT_TRUE(QTest::qWaitFor([&] { return client.disconnected; }, 30000));
  EXPECT_EQ(client.frames, 0);
}

TEST_F(StreamServerTest, TeardownWhileClientsStreamEndsEveryThread)
{
  const std::string volume = std::string(BRIGHTFOLD_SHARED_DATA) + "/real/single-channel.ome.tif";
  if (!QFile::exists(QString::fromStdString(volume))) {
    GTEST_SKIP() << "no " << volume;
  }
  // Load a volume, then stream: the threads keep refining and sending on their own.
  QByteArray load = int32s({ 2, static_cast<int32_t>(volume.size()) });
  load.append(volume.data(), static_cast<int>(volume.size()));
  load.append(int32s({ 16, 64, 64, 14, 1 }));

  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < StreamServer::kMaxClients; ++i) {
    clients.push_back(std::make_unique<TestClient>());
    ASSERT_TRUE(clients.back()->open(server->serverPort()));
    clients.back()->socket.sendBinaryMessage(load);
  }
  ASSERT_TRUE(QTest::qWaitFor(
    [&] {
      for (auto& c : clients) {
        if (c->frames < 3) {
          return false;
        }
      }
      return true;
    },
    60000));
  server.reset(); // must neither hang nor crash with frames in flight
  for (auto& c : clients) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return c->disconnected; }, 10000));
  }
}

} // namespace

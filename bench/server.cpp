// Render-server figures, in one process: a StreamServer on a free loopback port and
// WebSocket clients on the same event loop (the server encodes and sends on this
// thread, as in production).
//
//   bench_server VOLUME.ome.tif [--frames N] [--seconds S] [--rounds R] [--verbose]
//                [--save-frame FRAME.png]
//
// - request-to-frame latency of a 512 x 512 frame with 1 iteration after a camera move
//   (median, p95) and its parts: path tracing, read-back, JPEG encoding, sending, rest
//   (queueing, parsing, the event loop, receiving);
// - stream-mode frames per second at 512 x 512, 1 iteration per frame;
// - frames per second of 1 client and of 4 clients together, each client sending its
//   next request when its frame arrives (R alternating rounds of S seconds each; the
//   ratio is the median of the rounds' ratios);
// - JPEG encoding (quality 92) of a 1024 x 1024 rendered frame; --save-frame writes that
//   frame losslessly so bench/server.sh can time Pillow on the very same pixels.
// Prints "name: value" lines.
#include "bench/support/BenchSupport.h"
#include "renderlib/gl/Gl.h"

#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "renderlib/core/RenderLib.h"
#include "server/Renderer.h"
#include "server/StreamServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QStringList>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

double
percentile(std::vector<double> v, double p)
{
  if (v.empty()) {
    return 0.0;
  }
  std::sort(v.begin(), v.end());
  const double pos = p * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(pos);
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

double
median(const std::vector<double>& v)
{
  return percentile(v, 0.5);
}

// Client side of the wire format: int32 big-endian, float32 little-endian.
class Batch
{
public:
  Batch& i(int32_t v)
  {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int shift = 24; shift >= 0; shift -= 8) {
      m_bytes.append(static_cast<char>(u >> shift));
    }
    return *this;
  }
  Batch& f(float v)
  {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int shift = 0; shift <= 24; shift += 8) {
      m_bytes.append(static_cast<char>(u >> shift));
    }
    return *this;
  }
  Batch& s(const std::string& v)
  {
    i(static_cast<int32_t>(v.size()));
    m_bytes.append(v.data(), static_cast<int>(v.size()));
    return *this;
  }
  const QByteArray& bytes() const { return m_bytes; }

private:
  QByteArray m_bytes;
};

struct Client
{
  QWebSocket socket;
  std::vector<QByteArray> frames;
  qint64 lastFrameNs = 0;
  int received = 0;
  QElapsedTimer* clock = nullptr;
  bool keep = false;
  std::function<void()> onFrame;

  explicit Client(QElapsedTimer* c)
    : clock(c)
  {
    QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& m) {
      lastFrameNs = clock->nsecsElapsed();
      ++received;
      if (keep) {
        frames.push_back(m);
      }
      if (onFrame) {
        onFrame();
      }
    });
  }

  bool open(quint16 port)
  {
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    return bench::waitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 20000);
  }

  // Sends and waits for the frame; returns false on timeout.
  bool request(const QByteArray& batch, int timeoutMs = 120000)
  {
    const int before = received;
    socket.sendBinaryMessage(batch);
    return bench::waitFor([&] { return received > before; }, timeoutMs);
  }
};

QByteArray
setupBatch(const std::string& volume, int size, int iterations)
{
  return Batch().i(2).s(volume).i(16).i(size).i(size).i(13).i(iterations).bytes();
}

QByteArray
orbitBatch()
{
  return Batch().i(22).f(2.0f).f(0.5f).bytes();
}

} // namespace

int
main(int argc, char** argv)
{
  QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, true);
  QApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  if (args.isEmpty()) {
    std::fprintf(stderr,
                 "usage: bench_server VOLUME.ome.tif [--frames N] [--seconds S] [--rounds R] [--verbose] "
                 "[--save-frame FILE.png]\n");
    return 2;
  }
  const std::string volume = args.takeFirst().toStdString();
  int frames = 40;
  double seconds = 5.0;
  int rounds = 3;
  bool verbose = false;
  QString saveFrame;
  while (!args.isEmpty()) {
    const QString a = args.takeFirst();
    if (a == "--frames" && !args.isEmpty()) {
      frames = std::max(5, args.takeFirst().toInt());
    } else if (a == "--seconds" && !args.isEmpty()) {
      seconds = std::max(1.0, args.takeFirst().toDouble());
    } else if (a == "--rounds" && !args.isEmpty()) {
      rounds = std::max(1, args.takeFirst().toInt());
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a == "--save-frame" && !args.isEmpty()) {
      saveFrame = args.takeFirst();
    }
  }

  if (!RenderLib::initialize()) {
    std::fprintf(stderr, "no OpenGL 3.3 context\n");
    return 1;
  }
  // Every client's load is then served from memory, as after a server preload.
  if (!TiffVolumeReader::loadVolume(volume, true)) {
    std::fprintf(stderr, "cannot read %s\n", volume.c_str());
    return 1;
  }

  QElapsedTimer clock;
  clock.start();
  {
    StreamServer server(0);
    const quint16 port = server.serverPort();

    // --- Latency, one client, 512 x 512, 1 iteration, a camera move per request.
    std::vector<double> latency, pathTrace, readback, encode, send, rest;
    {
      Client client(&clock);
      if (!client.open(port) || !client.request(setupBatch(volume, 512, 1))) {
        std::fprintf(stderr, "server did not answer\n");
        return 1;
      }
      client.request(orbitBatch()); // warm-up: programs compiled, targets sized
      for (int n = 0; n < frames; ++n) {
        const qint64 start = clock.nsecsElapsed();
        if (!client.request(orbitBatch())) {
          std::fprintf(stderr, "frame timed out\n");
          return 1;
        }
        const double total = static_cast<double>(client.lastFrameNs - start) / 1e6;
        const StreamServer::FrameTiming t = server.lastFrameTiming();
        latency.push_back(total);
        pathTrace.push_back(t.renderMs);
        readback.push_back(t.readbackMs);
        encode.push_back(t.encodeMs);
        send.push_back(t.sendMs);
        rest.push_back(total - t.renderMs - t.readbackMs - t.encodeMs - t.sendMs);
      }
      std::printf("latency_512_1iter_median_ms: %.1f\n", median(latency));
      std::printf("latency_512_1iter_p95_ms: %.1f\n", percentile(latency, 0.95));
      std::printf("latency_path_trace_ms: %.1f\n", median(pathTrace));
      std::printf("latency_readback_ms: %.2f\n", median(readback));
      std::printf("latency_jpeg_encode_ms: %.2f\n", median(encode));
      std::printf("latency_send_ms: %.2f\n", median(send));
      std::printf("latency_rest_ms: %.2f\n", median(rest));
      std::fflush(stdout);

      // --- Stream mode: frames arrive on their own until 500 iterations.
      const int before = client.received;
      const qint64 start = clock.nsecsElapsed();
      client.socket.sendBinaryMessage(Batch().i(22).f(1.0f).f(0.0f).i(14).i(1).bytes());
      // Stops at 500 iterations; a time budget keeps slow machines bounded.
      bench::waitFor(
        [&] {
          return client.received - before >= 500 || clock.nsecsElapsed() - start > qint64(seconds * 3e9);
        },
        static_cast<int>(seconds * 3000) + 1000);
      const int streamed = client.received - before;
      const double streamSeconds = static_cast<double>(client.lastFrameNs - start) / 1e9;
      std::printf("stream_frames: %d\n", streamed);
      std::printf("stream_fps_512_1iter: %.1f\n", streamed / std::max(streamSeconds, 1e-9));
      client.socket.sendBinaryMessage(Batch().i(14).i(0).bytes());
      bench::waitFor([&] { return false; }, 500); // let the last stream frames drain
      client.socket.close();
      bench::waitFor([&] { return server.clientCount() == 0; }, 20000);
    }
    std::fflush(stdout);

    // --- Throughput: 1 client, then 4 clients at once, closed loop.
    auto throughput = [&](int n) {
      std::vector<std::unique_ptr<Client>> clients;
      for (int k = 0; k < n; ++k) {
        clients.push_back(std::make_unique<Client>(&clock));
        if (!clients.back()->open(port) || !clients.back()->request(setupBatch(volume, 512, 1))) {
          return -1.0;
        }
        clients.back()->request(orbitBatch());
      }
      bool running = true;
      int total = 0;
      double renderSum = 0.0;
      for (auto& c : clients) {
        Client* raw = c.get();
        raw->onFrame = [raw, &running, &total, &renderSum, &server] {
          ++total;
          renderSum += server.lastFrameTiming().renderMs;
          if (running) {
            raw->socket.sendBinaryMessage(orbitBatch());
          }
        };
      }
      const qint64 start = clock.nsecsElapsed();
      for (auto& c : clients) {
        c->socket.sendBinaryMessage(orbitBatch());
      }
      bench::waitFor([&] { return clock.nsecsElapsed() - start > qint64(seconds * 1e9); },
                     int(seconds * 1000) + 2000);
      running = false;
      const int counted = total;
      const double elapsed = static_cast<double>(clock.nsecsElapsed() - start) / 1e9;
      // Let the frames in flight arrive before the clients leave.
      bench::waitFor([&] { return false; }, 1000);
      for (auto& c : clients) {
        c->onFrame = nullptr;
        c->socket.close();
      }
      bench::waitFor([&] { return server.clientCount() == 0; }, 20000);
      if (verbose) {
        std::printf("fps_%d_clients_path_trace_ms: %.1f\n", n, renderSum / std::max(counted, 1));
      }
      return counted / elapsed;
    };
    // Alternating rounds, so a change in the machine's load hits both alike.
    std::vector<double> one, four, ratio;
    for (int round = 0; round < rounds; ++round) {
      one.push_back(throughput(1));
      four.push_back(throughput(4));
      ratio.push_back(four.back() / std::max(one.back(), 1e-9));
      if (verbose) {
        std::printf("round %d: 1 client %.2f fps, 4 clients %.2f fps\n", round, one.back(), four.back());
      }
    }
    std::printf("fps_1_client_512_1iter: %.2f\n", median(one));
    std::printf("fps_4_clients_total_512_1iter: %.2f\n", median(four));
    std::printf("fps_4_vs_1: %.2f\n", median(ratio));
    std::fflush(stdout);

    // --- JPEG encoding of a rendered 1024 x 1024 frame.
    {
      Client client(&clock);
      client.keep = true;
      client.open(port);
      client.request(setupBatch(volume, 1024, 8));
      // The raw frame never leaves the server; its decoded JPEG has the same content,
      // and both encoders are timed on exactly these pixels.
      const QImage frame = Renderer::jpegReady(QImage::fromData(client.frames.back(), "JPG"));
      std::vector<double> times;
      for (int n = 0; n < 33; ++n) {
        QElapsedTimer t;
        t.start();
        const QByteArray jpeg = StreamServer::encodeJpeg(frame);
        if (n >= 3) {
          times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        }
        if (n == 0) {
          std::printf("jpeg_1024_bytes: %d\n", jpeg.size());
        }
      }
      std::printf("jpeg_encode_1024_q92_ms: %.2f\n", median(times));
      if (!saveFrame.isEmpty()) {
        frame.save(saveFrame, "PNG");
      }
      client.socket.close();
      bench::waitFor([&] { return server.clientCount() == 0; }, 20000);
    }
  }
  RenderLib::cleanup();
  return 0;
}

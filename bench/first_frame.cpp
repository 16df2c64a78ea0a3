// The first frame after a volume load, as a client of the render server sees it: one
// client sends one batch (resolution 512 x 512, 1 iteration, load the volume, not from
// the cache) and times the load reply and then the frame that follows it.
//
//   bench_first_frame VOLUME.ome.tif [--rounds R]
//
// Each round uses a new client (its render thread started by an empty batch first), so
// its render thread uploads the volume to the GPU afresh, as after any load. Prints, as medians over the
// rounds:
//   load_ms                    batch sent -> load reply received (reading the file)
//   first_frame_after_load_ms  load reply -> frame received (GPU upload, first render,
//                              read-back, JPEG encoding)
//   first_frame_to_load_ratio  the two divided (the target is at most 2)
//   load_and_first_frame_ms    batch sent -> frame received (the two together)
//   first_frame_render_ms      of which on the render thread: GPU upload, the iteration,
//                              the display pass
//   first_frame_readback_ms    of which reading the frame back
//   first_frame_encode_ms      of which JPEG encoding
//   machine_load_1min          the system's 1-minute load average when the rounds ended
//                              (the figures above depend on it on a shared machine)
#include "bench/support/BenchSupport.h"
#include "renderlib/gl/Gl.h"

#include "renderlib/core/RenderLib.h"
#include "server/StreamServer.h"

#include <QApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QStringList>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

QByteArray
int32(int32_t v)
{
  QByteArray b;
  uint32_t u;
  std::memcpy(&u, &v, 4);
  for (int shift = 24; shift >= 0; shift -= 8) {
    b.append(static_cast<char>(u >> shift));
  }
  return b;
}

double
median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) * 0.5;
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
    std::fprintf(stderr, "usage: bench_first_frame VOLUME.ome.tif [--rounds R]\n");
    return 2;
  }
  const std::string volume = args.takeFirst().toStdString();
  int rounds = 3;
  while (!args.isEmpty()) {
    const QString a = args.takeFirst();
    if (a == "--rounds" && !args.isEmpty()) {
      rounds = std::max(1, args.takeFirst().toInt());
    }
  }
  if (!RenderLib::initialize()) {
    std::fprintf(stderr, "no OpenGL 3.3 context\n");
    return 1;
  }

  QByteArray batch = int32(16) + int32(512) + int32(512) + int32(13) + int32(1) + int32(2) +
                     int32(static_cast<int32_t>(volume.size()));
  batch.append(volume.data(), static_cast<int>(volume.size()));

  std::vector<double> load, firstFrame, total, renderMs, readbackMs, encodeMs;
  {
    StreamServer server(0);
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < rounds; ++round) {
      QWebSocket socket;
      qint64 replyNs = -1, frameNs = -1;
      QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        if (text.contains("\"commandId\"")) {
          replyNs = clock.nsecsElapsed();
        }
      });
      QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [&](const QByteArray&) {
        frameNs = clock.nsecsElapsed();
      });
      socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())));
      if (!bench::waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 20000)) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
      }
      // An empty batch first: its frame says the client's render thread is up, so the
      // figures below hold no connection set-up.
      socket.sendBinaryMessage(QByteArray());
      if (!bench::waitFor([&] { return frameNs >= 0; }, 60000)) {
        std::fprintf(stderr, "no frame for an empty batch\n");
        return 1;
      }
      frameNs = -1;
      const qint64 sentNs = clock.nsecsElapsed();
      socket.sendBinaryMessage(batch);
      if (!bench::waitFor([&] { return frameNs >= 0; }, 300000) || replyNs < 0) {
        std::fprintf(stderr, "no load reply or no frame for %s\n", volume.c_str());
        return 1;
      }
      load.push_back(static_cast<double>(replyNs - sentNs) / 1e6);
      firstFrame.push_back(static_cast<double>(frameNs - replyNs) / 1e6);
      total.push_back(static_cast<double>(frameNs - sentNs) / 1e6);
      // The server runs in this process; its figures for the frame just received.
      const StreamServer::FrameTiming timing = server.lastFrameTiming();
      renderMs.push_back(timing.renderMs);
      readbackMs.push_back(timing.readbackMs);
      encodeMs.push_back(timing.encodeMs);
      socket.close();
      bench::waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 10000);
    }
  }
  const double l = median(load), f = median(firstFrame);
  std::printf("load_ms: %.1f\n", l);
  std::printf("first_frame_after_load_ms: %.1f\n", f);
  std::printf("first_frame_to_load_ratio: %.2f\n", f / std::max(l, 1e-9));
  std::printf("load_and_first_frame_ms: %.1f\n", median(total));
  std::printf("first_frame_render_ms: %.1f\n", median(renderMs));
  std::printf("first_frame_readback_ms: %.1f\n", median(readbackMs));
  std::printf("first_frame_encode_ms: %.1f\n", median(encodeMs));
  QFile loadavg(QStringLiteral("/proc/loadavg"));
  if (loadavg.open(QIODevice::ReadOnly)) {
    std::printf("machine_load_1min: %s\n", loadavg.readLine().split(' ').value(0).constData());
  }
  RenderLib::cleanup();
  return 0;
}

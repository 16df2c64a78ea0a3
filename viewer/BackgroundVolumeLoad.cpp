#include "viewer/BackgroundVolumeLoad.h"

#include "renderlib/core/Logging.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "renderlib/render/common/ImageGpu.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/ImageXYZC.h"

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <vector>

namespace logging = boost::log;

// Keeps the error records of one load: those logged on the reading thread, and those
// naming the file (the reader's decoding helpers log on threads of their own).
struct BackgroundVolumeLoad::Collector
  : public logging::sinks::basic_formatted_sink_backend<char, logging::sinks::synchronized_feeding>
{
  explicit Collector(std::string p)
    : path(std::move(p))
  {
  }

  void consume(const logging::record_view&, const std::string& message)
  {
    // The synchronous front end calls this on the logging thread.
    const bool ours = std::this_thread::get_id() == reader.load() || message.find(path) != std::string::npos;
    if (!ours) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (lines.size() < kMaxLines) {
      lines.push_back(message);
    }
  }

  static constexpr size_t kMaxLines = 8;
  const std::string path;
  std::atomic<std::thread::id> reader{};
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

namespace {

using CollectorSink = logging::sinks::synchronous_sink<BackgroundVolumeLoad::Collector>;

} // namespace

BackgroundVolumeLoad::BackgroundVolumeLoad(const QString& path)
  : m_path(path.toUtf8().toStdString())
{
  m_collector = std::make_shared<Collector>(m_path);
  m_thread = std::thread([this] { run(); });
}

BackgroundVolumeLoad::~BackgroundVolumeLoad()
{
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

void
BackgroundVolumeLoad::run()
{
  m_collector->reader.store(std::this_thread::get_id());
  boost::shared_ptr<Collector> backend(m_collector.get(), [keep = m_collector](Collector*) {});
  auto sink = boost::make_shared<logging::sinks::synchronous_sink<Collector>>(backend);
  sink->set_filter(logging::trivial::severity >= logging::trivial::error);
  sink->set_formatter(logging::expressions::stream << logging::expressions::smessage);
  logging::core::get()->add_sink(sink);

  std::shared_ptr<ImageXYZC> image = TiffVolumeReader::loadVolume(m_path, false, [this](float fraction) {
    const int p = std::clamp(static_cast<int>(fraction * 100.0f), 0, 100);
    if (p > m_percent.load(std::memory_order_relaxed)) {
      m_percent.store(p, std::memory_order_relaxed);
    }
  });

  logging::core::get()->remove_sink(sink);
  if (image && !m_cancelled.load(std::memory_order_acquire)) {
    // The texels of the channels a new scene shows, interleaved here rather than in the
    // view's paint: the GUI thread's part of the upload is then an import (or one copy).
    Scene shown;
    shown.volume = image;
    shown.initSceneFromImage(image);
    image->setPreparedTexels(ImageGpu::prepareTexels(image.get(), shown.selectChannels()));
  }
  if (m_cancelled.load(std::memory_order_acquire)) {
    image.reset(); // nobody wants it: give the memory back now
  }
  m_image = std::move(image);
  m_done.store(true, std::memory_order_release);
}

std::shared_ptr<ImageXYZC>
BackgroundVolumeLoad::takeImage()
{
  if (!isDone()) {
    return nullptr;
  }
  return std::move(m_image);
}

QString
BackgroundVolumeLoad::errorText() const
{
  std::lock_guard<std::mutex> lock(m_collector->mutex);
  QStringList lines;
  for (const std::string& line : m_collector->lines) {
    lines << QString::fromStdString(line);
  }
  return lines.join('\n');
}

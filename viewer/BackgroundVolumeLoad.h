#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class ImageXYZC;

// One volume file read on a thread of its own, so the GUI thread keeps painting and
// answering while it runs. The reader's progress (fraction of planes read) is kept as
// a percentage; the error lines the reader logs for this file are kept as the reason
// of a failed load. After reading, the same thread prepares the volume texture's
// texels for the channels a new scene shows (ImageGpu::prepareTexels), so the upload
// left to the view's paint is an import of that memory.
//
// Thread: construct, poll and destroy on one thread (the GUI thread). The destructor
// waits for the reading thread. The reader cannot be interrupted: cancel() makes the
// load drop its image as soon as it is read, and the owner may keep the object until
// then (see isDone) to let it finish quietly.
class BackgroundVolumeLoad
{
public:
  explicit BackgroundVolumeLoad(const QString& path);
  ~BackgroundVolumeLoad();
  BackgroundVolumeLoad(const BackgroundVolumeLoad&) = delete;
  BackgroundVolumeLoad& operator=(const BackgroundVolumeLoad&) = delete;

  bool isDone() const { return m_done.load(std::memory_order_acquire); }
  // 0 to 100, non-decreasing.
  int percent() const { return m_percent.load(std::memory_order_relaxed); }
  void cancel() { m_cancelled.store(true, std::memory_order_release); }
  bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

  // After isDone(): the image (null when the file could not be read, or cancelled).
  std::shared_ptr<ImageXYZC> takeImage();
  // After isDone(): the reader's error messages for this load, one per line.
  QString errorText() const;

  // The log sink backend of one load (defined in the source file).
  struct Collector;

private:
  void run();

  std::string m_path;
  std::atomic<int> m_percent{ 0 };
  std::atomic<bool> m_done{ false };
  std::atomic<bool> m_cancelled{ false };
  std::shared_ptr<ImageXYZC> m_image;
  std::shared_ptr<Collector> m_collector;
  std::thread m_thread;
};

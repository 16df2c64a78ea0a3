/*
 * Writes rendered frames as a still image, a directory of PNGs, a GIF or an MP4. makeFrameOutput
 * picks the output class; the caller then runs open, write for each frame in order, and finish, or
 * abandon to drop what was made. Work goes to a temporary name beside the target and finish
 * renames it, so the final name appears only after the writing steps have succeeded. GifOutput
 * drains the encoder's memory buffer to disk after each frame, while Mp4Output streams raw rows to
 * an ffmpeg process and waits for it before renaming.
 */
#include "app/FrameOutput.h"

#include "renderlib/core/Logging.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QStandardPaths>

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// "dir/.name.partial-PID": beside the final name (so the rename stays on one file
// system), hidden, and never mistaken for the finished file.
QString
temporaryNameFor(const QString& path)
{
  // For "out/a.gif" and process 4242 this gives "out/.a.gif.partial-4242". The name no longer ends
  // in the format's suffix, so each writer must be told its format.
  const QFileInfo info(path);
  return info.dir().filePath("." + info.fileName() + ".partial-" + QString::number(::getpid()));
}

bool
renameInto(const QString& from, const QString& to, QString& error)
{
  // rename replaces an existing file in one step, so a reader finds the old output or the new one,
  // never a mixture.
  if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
    error =
      "cannot rename the finished output to '" + to + "': " + QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  return true;
}

bool
writeTiff(const QImage& image, const QString& path, QString& error)
{
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
  if (!tif) {
    error = "cannot create '" + path + "'";
    return false;
  }
  // A 64-bit image is read as QRgba64 and any other as 32-bit QRgb, so callers must pass one of
  // those layouts. Alpha is dropped.
  const bool wide = image.depth() == 64;
  const int w = image.width();
  const int h = image.height();
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(wide ? 16 : 8));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  // Strips hold about 65536 samples: a width of 1920 gives 65536 / 5760 = 11 rows. Widths above
  // 21845 would give 0, hence the minimum of one row; the inner max guards the division at width
  // 0.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(std::max(1, 65536 / std::max(1, w * 3))));
  std::vector<uint16_t> row16(size_t(w) * 3);
  std::vector<uint8_t> row8(size_t(w) * 3);
  bool ok = true;
  for (int y = 0; y < h && ok; ++y) {
    if (wide) {
      const auto* px = reinterpret_cast<const QRgba64*>(image.constScanLine(y));
      for (int x = 0; x < w; ++x) {
        row16[size_t(x) * 3 + 0] = px[x].red();
        row16[size_t(x) * 3 + 1] = px[x].green();
        row16[size_t(x) * 3 + 2] = px[x].blue();
      }
      ok = TIFFWriteScanline(tif, row16.data(), uint32_t(y), 0) == 1;
    } else {
      const auto* px = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < w; ++x) {
        row8[size_t(x) * 3 + 0] = uint8_t(qRed(px[x]));
        row8[size_t(x) * 3 + 1] = uint8_t(qGreen(px[x]));
        row8[size_t(x) * 3 + 2] = uint8_t(qBlue(px[x]));
      }
      ok = TIFFWriteScanline(tif, row8.data(), uint32_t(y), 0) == 1;
    }
  }
  // TIFFClose flushes; a full disk shows up in the size check below too.
  TIFFClose(tif);
  if (!ok) {
    error = "cannot write '" + path + "' (disk full?)";
  }
  return ok;
}

// Writes bytes to path completely and flushed to the file system.
bool
writeWholeFile(const QString& path, const QByteArray& bytes, QString& error)
{
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    error = "cannot create '" + path + "': " + f.errorString();
    return false;
  }
  // The order matters: flush hands QFile's buffer to the system and fsync waits for the disk, so
  // the later rename does not publish a file whose data is still only in memory.
  if (f.write(bytes) != bytes.size() || !f.flush() || ::fsync(f.handle()) != 0) {
    error = "cannot write '" + path + "' (disk full?): " + f.errorString();
    return false;
  }
  return true;
}

bool
encodeStill(const QImage& image, RenderOptions::Output kind, QByteArray& bytes)
{
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // A buffer has no file suffix, so the format is named. Every kind but JPEG becomes PNG here;
  // TIFF goes through writeTiff instead.
  QImageWriter writer(&buffer, kind == RenderOptions::Output::Jpeg ? "jpeg" : "png");
  if (kind == RenderOptions::Output::Jpeg) {
    writer.setQuality(95);
  }
  // 16-bit frames are RGBX64, which the PNG writer stores as 16-bit RGB.
  return writer.write(kind == RenderOptions::Output::Jpeg ? image.convertToFormat(QImage::Format_RGB888)
                                                          : image);
}

// ---- outputs -------------------------------------------------------------------

class StillOutput final : public FrameOutput
{
public:
  StillOutput(QString path, RenderOptions::Output kind)
    : m_path(std::move(path))
    , m_temp(temporaryNameFor(m_path))
    , m_kind(kind)
  {
  }
  // write() creates the file, so there is nothing to open; writeStillAtomically relies on this and
  // skips the call.
  bool open(QString&) override { return true; }
  bool write(const QImage& frame, int, QString& error) override
  {
    if (m_kind == RenderOptions::Output::Tiff) {
      m_written = writeTiff(frame, m_temp, error);
      return m_written;
    }
    QByteArray bytes;
    if (!encodeStill(frame, m_kind, bytes)) {
      error = "cannot encode the image";
      return false;
    }
    m_written = writeWholeFile(m_temp, bytes, error);
    return m_written;
  }
  bool finish(QString& error) override
  {
    if (!m_written) {
      error = "no image was written";
      return false;
    }
    return renameInto(m_temp, m_path, error);
  }
  void abandon() override { QFile::remove(m_temp); }

private:
  // Must stay declared before m_temp: members are initialised in this order, and the temporary
  // name is built from m_path. The other outputs depend on the same order.
  QString m_path;
  QString m_temp;
  RenderOptions::Output m_kind;
  bool m_written = false;
};

class FrameDirectoryOutput final : public FrameOutput
{
public:
  // cleanPath removes a trailing slash; "frames/" would otherwise have an empty file name and put
  // the temporary directory inside the target.
  explicit FrameDirectoryOutput(QString path)
    : m_path(QDir::cleanPath(path))
    , m_temp(temporaryNameFor(m_path))
  {
  }
  bool open(QString& error) override
  {
    // mkdir makes a single level and fails if the name exists, so the parent must already be
    // there.
    if (!QDir().mkdir(m_temp)) {
      error = "cannot create the directory '" + m_temp + "'";
      return false;
    }
    return true;
  }
  bool write(const QImage& frame, int index, QString& error) override
  {
    QByteArray bytes;
    if (!encodeStill(frame, RenderOptions::Output::Png, bytes)) {
      error = "cannot encode frame " + QString::number(index);
      return false;
    }
    return writeWholeFile(
      QDir(m_temp).filePath(QString("frame_%1.png").arg(index, 5, 10, QChar('0'))), bytes, error);
  }
  bool finish(QString& error) override
  {
    // An existing empty directory is replaced; anything else was refused up front.
    QDir().rmdir(m_path);
    // rmdir removes only an empty directory and rename fails onto a full one, so existing files
    // survive and the failure is reported here.
    return renameInto(m_temp, m_path, error);
  }
  void abandon() override { QDir(m_temp).removeRecursively(); }

private:
  QString m_path;
  QString m_temp;
};

class GifOutput final : public FrameOutput
{
public:
  // GIF delays are hundredths of a second, rounded from 100 / fps: 30 fps gives 115 / 30 = 3 and
  // 24 fps gives 112 / 24 = 4. The minimum of 2 caps playback at 50 fps, as many viewers slow down
  // shorter delays. fps must be above 0.
  GifOutput(QString path, int width, int height, int fps)
    : m_path(std::move(path))
    , m_temp(temporaryNameFor(m_path))
    , m_encoder(width, height, std::max(2, (100 + fps / 2) / fps))
  {
  }
  bool open(QString& error) override
  {
    m_file.setFileName(m_temp);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      error = "cannot create '" + m_temp + "': " + m_file.errorString();
      return false;
    }
    // The encoder's constructor has already put the GIF header in its buffer; this writes it out.
    return flush(error);
  }
  bool write(const QImage& frame, int, QString& error) override
  {
    m_encoder.addFrame(frame);
    return flush(error);
  }
  bool finish(QString& error) override
  {
    m_encoder.finish();
    if (!flush(error) || !m_file.flush() || ::fsync(m_file.handle()) != 0) {
      // Only our own flush() fills in error, so a failed file flush or fsync gets its message
      // here.
      if (error.isEmpty()) {
        error = "cannot write '" + m_temp + "' (disk full?)";
      }
      return false;
    }
    m_file.close();
    return renameInto(m_temp, m_path, error);
  }
  void abandon() override
  {
    m_file.close();
    QFile::remove(m_temp);
  }

private:
  bool flush(QString& error)
  {
    // This is the encoder's own buffer, not a copy. Clearing it after the write keeps bytes from
    // going out twice and memory from growing with the number of frames.
    QByteArray& b = m_encoder.bytes();
    if (m_file.write(b) != b.size()) {
      error = "cannot write '" + m_temp + "' (disk full?): " + m_file.errorString();
      return false;
    }
    b.clear();
    return true;
  }

  QString m_path;
  QString m_temp;
  GifEncoder m_encoder;
  QFile m_file;
};

// H.264 in MP4 through Debian's ffmpeg, fed raw RGB frames on a pipe. ffmpeg runs in
// a process group of its own, so a Ctrl+C in the terminal reaches only us: we then
// close the pipe and ffmpeg finishes a playable file of the frames it got.
class Mp4Output final : public FrameOutput
{
public:
  Mp4Output(QString path, int width, int height, int fps)
    : m_path(std::move(path))
    , m_temp(temporaryNameFor(m_path))
    , m_width(width)
    , m_height(height)
    , m_fps(fps)
  {
  }
  // Waits for ffmpeg even when neither finish nor abandon ran; after either of them it does
  // nothing.
  ~Mp4Output() override { stop(); }

  bool open(QString& error) override
  {
    int fds[2];
    if (::pipe(fds) != 0) {
      error = "cannot make a pipe to ffmpeg";
      return false;
    }
    const std::string size = std::to_string(m_width) + "x" + std::to_string(m_height);
    const std::string rate = std::to_string(m_fps);
    const std::string out = QFile::encodeName(m_temp).toStdString();
    // Raw video has no header, so size, pixel layout and rate must be given before -i. The mp4
    // format is named because the temporary name does not reveal it.
    std::vector<std::string> args = { "ffmpeg",
                                      "-hide_banner",
                                      "-loglevel",
                                      "error",
                                      "-f",
                                      "rawvideo",
                                      "-pix_fmt",
                                      "rgb24",
                                      "-video_size",
                                      size,
                                      "-framerate",
                                      rate,
                                      "-i",
                                      "pipe:0",
                                      // yuv420p needs even sides: an odd one gains a black line.
                                      "-vf",
                                      "pad=ceil(iw/2)*2:ceil(ih/2)*2",
                                      "-c:v",
                                      "libx264",
                                      "-preset",
                                      "medium",
                                      "-crf",
                                      "18",
                                      "-pix_fmt",
                                      "yuv420p",
                                      "-movflags",
                                      "+faststart",
                                      "-f",
                                      "mp4",
                                      "-y",
                                      out };
    // The pointers lead into the strings of args, which must not change before posix_spawnp
    // returns.
    std::vector<char*> argv;
    for (std::string& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    // Without this ffmpeg would hold a write end of its own input pipe and never see the end of
    // the frames.
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Signals this process ignores would stay ignored across exec, so these two go back to their
    // defaults for ffmpeg.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    const int rc = posix_spawnp(&m_pid, "ffmpeg", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[0]);
    if (rc != 0) {
      ::close(fds[1]);
      // The pid is unspecified after a failed spawn; -1 keeps stop() from waiting on it.
      m_pid = -1;
      error = "cannot start ffmpeg: " + QString::fromLocal8Bit(std::strerror(rc));
      return false;
    }
    m_pipe = fds[1];
    m_row.resize(size_t(m_width) * 3);
    return true;
  }

  bool write(const QImage& frame, int index, QString& error) override
  {
    // Frames must be 32-bit QRgb and at least m_width by m_height. Each row goes out as exactly
    // m_width * 3 bytes, without the image's row padding.
    for (int y = 0; y < m_height; ++y) {
      const auto* px = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
      for (int x = 0; x < m_width; ++x) {
        m_row[size_t(x) * 3 + 0] = char(qRed(px[x]));
        m_row[size_t(x) * 3 + 1] = char(qGreen(px[x]));
        m_row[size_t(x) * 3 + 2] = char(qBlue(px[x]));
      }
      if (!writeAll(m_row.data(), m_row.size())) {
        error =
          "ffmpeg stopped taking frames at frame " + QString::number(index) + " (see its message above)";
        return false;
      }
    }
    ++m_frames;
    return true;
  }

  bool finish(QString& error) override
  {
    // ffmpeg completes the file only after its input ends, so the rename has to wait for its exit.
    const int status = stop();
    if (status != 0) {
      error = "ffmpeg failed (exit status " + QString::number(status) + ") writing '" + m_temp + "'";
      return false;
    }
    return renameInto(m_temp, m_path, error);
  }

  void abandon() override
  {
    // Stopping comes first, since a running ffmpeg could still create the file after its removal.
    stop();
    QFile::remove(m_temp);
  }

private:
  bool writeAll(const char* data, size_t size)
  {
    // A pipe may take only part of a row, so the rest is offered again, and a write interrupted by
    // a signal is retried. If ffmpeg has gone, write fails with EPIPE, provided SIGPIPE does not
    // end this process first.
    while (size > 0) {
      const ssize_t n = ::write(m_pipe, data, size);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      data += n;
      size -= size_t(n);
    }
    return true;
  }

  // Closes the pipe and waits for ffmpeg; its exit status (-1 when it did not run).
  int stop()
  {
    // The pipe is closed before the wait: ffmpeg reads until its input ends, so waiting first
    // would leave both processes stuck.
    if (m_pipe >= 0) {
      ::close(m_pipe);
      m_pipe = -1;
    }
    // Never started or already waited for: the kept status is returned, so repeated calls are
    // harmless.
    if (m_pid <= 0) {
      return m_status;
    }
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(m_pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    m_pid = -1;
    // An ffmpeg ended by a signal has no exit status and counts as -1, which finish() treats as
    // failure.
    m_status = (r > 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return m_status;
  }

  QString m_path;
  QString m_temp;
  int m_width;
  int m_height;
  int m_fps;
  pid_t m_pid = -1;
  int m_pipe = -1;
  int m_status = -1;
  int m_frames = 0;
  std::vector<char> m_row;
};

// ---- GIF -----------------------------------------------------------------------

void
putShort(QByteArray& out, int v)
{
  // Low byte first, as GIF requires: 300 (0x012c) becomes 2c 01.
  out.append(char(v & 0xff));
  out.append(char((v >> 8) & 0xff));
}

// Packs LZW codes LSB first into sub-blocks of at most 255 bytes.
class BitWriter
{
public:
  explicit BitWriter(QByteArray& out)
    : m_out(out)
  {
  }
  void put(uint32_t code, int bits)
  {
    // New codes go above the bits still waiting; at most 7 wait and codes have at most 12 bits, so
    // 32 bits suffice. For example, 256 in nine bits puts out 00 and leaves one set bit; 5 in nine
    // bits then makes 1 + (5 << 1) = 11 and puts out 0b.
    m_acc |= code << m_count;
    m_count += bits;
    while (m_count >= 8) {
      byte(uint8_t(m_acc & 0xff));
      m_acc >>= 8;
      m_count -= 8;
    }
  }
  void end()
  {
    if (m_count > 0) {
      byte(uint8_t(m_acc & 0xff));
    }
    m_acc = 0;
    m_count = 0;
    // An empty block would be a lone zero length, which readers take as the terminator.
    if (!m_block.empty()) {
      flushBlock();
    }
    m_out.append(char(0)); // block terminator
  }

private:
  void byte(uint8_t b)
  {
    m_block.push_back(b);
    if (m_block.size() == 255) {
      flushBlock();
    }
  }
  void flushBlock()
  {
    m_out.append(char(m_block.size()));
    m_out.append(reinterpret_cast<const char*>(m_block.data()), int(m_block.size()));
    m_block.clear();
  }

  QByteArray& m_out;
  uint32_t m_acc = 0;
  int m_count = 0;
  std::vector<uint8_t> m_block;
};

// Keeps the top five bits of each component, giving an index from 0 to 32767 for the tables in
// addFrame: (255, 128, 0) gives 31744 + 512 + 0 = 32256.
int
key15(QRgb c)
{
  return ((qRed(c) >> 3) << 10) | ((qGreen(c) >> 3) << 5) | (qBlue(c) >> 3);
}

} // namespace

GifEncoder::GifEncoder(int width, int height, int delayCentiseconds)
  : m_width(width)
  , m_height(height)
  , m_delay(delayCentiseconds)
{
  m_out.append("GIF89a", 6);
  putShort(m_out, width);
  putShort(m_out, height);
  m_out.append(char(0x00)); // no global colour table
  m_out.append(char(0));    // background
  m_out.append(char(0));    // aspect
  // NETSCAPE2.0: loop for ever.
  m_out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
  putShort(m_out, 0);
  m_out.append(char(0));
}

void
GifEncoder::addFrame(const QImage& frame)
{
  const QImage img =
    frame.format() == QImage::Format_RGB32 ? frame : frame.convertToFormat(QImage::Format_RGB32);
  // Palette: the 256 most common colours at 5 bits per component (each the mean of
  // its pixels); every other colour maps to its nearest entry. Deterministic.
  std::vector<uint32_t> count(32768, 0);
  // The sums are 64-bit because 255 per pixel can overflow 32 bits at about 16.8 million pixels of
  // one key.
  std::vector<std::array<uint64_t, 3>> sum(32768, { 0, 0, 0 });
  for (int y = 0; y < m_height; ++y) {
    const auto* px = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < m_width; ++x) {
      const int k = key15(px[x]);
      ++count[size_t(k)];
      sum[size_t(k)][0] += uint64_t(qRed(px[x]));
      sum[size_t(k)][1] += uint64_t(qGreen(px[x]));
      sum[size_t(k)][2] += uint64_t(qBlue(px[x]));
    }
  }
  std::vector<int> used;
  for (int k = 0; k < 32768; ++k) {
    if (count[size_t(k)] > 0) {
      used.push_back(k);
    }
  }
  // Equally common colours keep ascending key order, so the same frame gives the same palette.
  std::stable_sort(
    used.begin(), used.end(), [&](int a, int b) { return count[size_t(a)] > count[size_t(b)]; });
  const size_t entries = std::min<size_t>(used.size(), 256);
  std::array<std::array<int, 3>, 256> palette{};
  for (size_t i = 0; i < entries; ++i) {
    const int k = used[i];
    for (int c = 0; c < 3; ++c) {
      palette[i][size_t(c)] = int(sum[size_t(k)][size_t(c)] / count[size_t(k)]);
    }
  }
  // -1 marks a key without an entry yet. The LZW loop fills it through nearest() on first use, so
  // the search runs at most once per key.
  std::vector<int16_t> mapping(32768, -1);
  const auto nearest = [&](int k) {
    // Takes the middle of the eight values that share a five-bit component: 0 becomes 4 and 31
    // becomes 252.
    const int r = ((k >> 10) & 31) * 8 + 4;
    const int g = ((k >> 5) & 31) * 8 + 4;
    const int b = (k & 31) * 8 + 4;
    int best = 0;
    int bestDistance = 1 << 30;
    for (size_t i = 0; i < entries; ++i) {
      const int dr = palette[i][0] - r;
      const int dg = palette[i][1] - g;
      const int db = palette[i][2] - b;
      const int d = dr * dr + dg * dg + db * db;
      if (d < bestDistance) {
        bestDistance = d;
        best = int(i);
      }
    }
    return int16_t(best);
  };
  for (size_t i = 0; i < entries; ++i) {
    mapping[size_t(used[i])] = int16_t(i);
  }

  // Graphic control extension: the delay, no transparency.
  m_out.append("\x21\xf9\x04\x00", 4);
  putShort(m_out, m_delay);
  m_out.append(char(0));
  m_out.append(char(0));
  // Image descriptor with a local 256-entry colour table.
  m_out.append(char(0x2c));
  putShort(m_out, 0);
  putShort(m_out, 0);
  putShort(m_out, m_width);
  putShort(m_out, m_height);
  // 0x80 announces the local table and the low bits, 7, its size: 2^(7+1) = 256. All 256 entries
  // must therefore follow, black where the frame has fewer colours.
  m_out.append(char(0x87));
  for (size_t i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) {
      m_out.append(char(palette[i][size_t(c)]));
    }
  }

  // LZW with 8-bit minimum code size.
  constexpr int kMinCodeSize = 8;
  constexpr uint32_t kClear = 256;
  constexpr uint32_t kEnd = 257;
  m_out.append(char(kMinCodeSize));
  BitWriter bits(m_out);
  // next[code * 256 + value] holds the code of the string `code` extended by value. 0 can mean
  // "none" because code 0 is a single pixel value and never an extension.
  std::vector<uint16_t> next(4096 * 256, 0);
  int codeSize = kMinCodeSize + 1;
  uint32_t maxCode = kEnd;
  bits.put(kClear, codeSize);
  int32_t current = -1;
  for (int y = 0; y < m_height; ++y) {
    const auto* px = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < m_width; ++x) {
      const int k = key15(px[x]);
      if (mapping[size_t(k)] < 0) {
        mapping[size_t(k)] = nearest(k);
      }
      const uint32_t value = uint32_t(mapping[size_t(k)]);
      if (current < 0) {
        current = int32_t(value);
        continue;
      }
      // The longest known string grows until a pixel does not fit. For values 7 7 7 7, the second
      // pixel writes 7 and creates 258, the third moves to 258, the fourth writes 258 and creates
      // 259, and the end writes the last 7.
      uint16_t& child = next[size_t(current) * 256 + value];
      if (child != 0) {
        current = child;
        continue;
      }
      bits.put(uint32_t(current), codeSize);
      child = uint16_t(++maxCode);
      // Codes 258 to 511 fit nine bits; creating 512 moves to ten. The code just written still had
      // the old width.
      if (maxCode >= (1u << codeSize)) {
        ++codeSize;
      }
      // 4095 is the largest 12-bit code, GIF's limit. The clear code goes out at the current width
      // before table, width and counter start over, as the reader's do on receiving it.
      if (maxCode == 4095) {
        bits.put(kClear, codeSize);
        std::fill(next.begin(), next.end(), uint16_t(0));
        codeSize = kMinCodeSize + 1;
        maxCode = kEnd;
      }
      current = int32_t(value);
    }
  }
  if (current >= 0) {
    bits.put(uint32_t(current), codeSize);
  }
  bits.put(kClear, codeSize);
  // A clear code takes the reader back to nine-bit codes, so the end code has that width whatever
  // codeSize had reached.
  bits.put(kEnd, kMinCodeSize + 1);
  bits.end();
}

void
GifEncoder::finish()
{
  // The trailer ends the GIF, so no frame may follow. It only reaches the buffer; the caller still
  // has to write out bytes().
  m_out.append(char(0x3b));
}

std::unique_ptr<FrameOutput>
makeFrameOutput(const RenderOptions& options, int width, int height)
{
  // The output is returned unopened, and width, height and fps matter only to GIF and MP4.
  switch (options.outputKind) {
    case RenderOptions::Output::Png:
    case RenderOptions::Output::Jpeg:
    case RenderOptions::Output::Tiff:
      return std::make_unique<StillOutput>(options.output, options.outputKind);
    case RenderOptions::Output::FrameDirectory:
      return std::make_unique<FrameDirectoryOutput>(options.output);
    case RenderOptions::Output::Gif:
      return std::make_unique<GifOutput>(options.output, width, height, options.fps);
    case RenderOptions::Output::Mp4:
      return std::make_unique<Mp4Output>(options.output, width, height, options.fps);
  }
  return nullptr;
}

bool
haveProgram(const char* name)
{
  return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}

bool
writeStillAtomically(const QImage& image, const QString& path, RenderOptions::Output kind, QString& error)
{
  StillOutput out(path, kind);
  // If either step fails the temporary file is removed, and an image already at path stays as it
  // was.
  if (!out.write(image, 0, error) || !out.finish(error)) {
    out.abandon();
    return false;
  }
  return true;
}

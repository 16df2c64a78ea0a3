/*
 * Carries out the render command from command line to exit code. The words are parsed first, then
 * run() checks files, output place and renderer before it touches OpenGL, sets up the scene, and
 * renders frame after frame on the calling thread. Finished frames pass through a bounded
 * FrameQueue to a writer thread, which hands them to a FrameOutput; that output is opened before
 * the thread starts and finished or abandoned after it is joined. Ctrl+C only raises a flag that
 * the render loops poll, so frames already completed are still written and kept.
 */
#include "renderlib/gl/Gl.h"

#include "app/RenderCommand.h"

#include "app/Animation.h"
#include "app/DisplayCheck.h"
#include "app/FrameOutput.h"
#include "app/Identity.h"
#include "app/RenderOptions.h"
#include "renderlib/core/Logging.h"
#include "renderlib/core/RenderLib.h"
#include "renderlib/gl/Framebuffer.h"
#include "renderlib/gl/GLContext.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "renderlib/render/IRenderWindow.h"
#include "renderlib/render/pathtrace/RenderGLPT.h"
#include "renderlib/scene/Camera.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/ImageXYZC.h"
#include "viewer/models/CameraModels.h"
#include "viewer/state/ViewerState.h"
#include "viewer/state/ViewerStateApply.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

constexpr int kNoGLExitCode = 3;
// 128 plus 2, the number of SIGINT: the status a shell reports for a command ended by Ctrl+C.
constexpr int kInterruptedExitCode = 130;
// Largest image side: the float targets of a 8192 x 8192 render already take 2 GiB.
constexpr int kMaxImageSide = 8192;
// Iterations per renderer call: small enough that Ctrl+C is noticed quickly.
constexpr int kIterationsPerCall = 16;
// Each seed's pass counter starts this far from the last, so two seeds never share a
// pass (the shader's random numbers come from the pass count and the pixel).
constexpr int kPassesPerSeed = 65536;

// Raised by the signal handler and polled between frames and between renderer calls. Nothing
// lowers it again, so one process can carry out one interruptible run.
std::atomic<bool> g_interrupted{ false };

// Storing the flag is all that happens here, because a signal can land in the middle of an
// allocation or a held lock, where logging or clean-up is not allowed.
void
onInterrupt(int)
{
  g_interrupted = true;
}

// Qt's own warnings (a missing runtime directory, say) go to the log file only.
void
logQtMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
  LOG_DEBUG << "Qt: " << message.toStdString();
}

// Reports to the log and to the terminal separately, since runRenderCommand switches console
// logging off. Returning 1 lets callers write return fail(...) in one step.
int
fail(const QString& message)
{
  LOG_ERROR << "render: " << message.toStdString();
  std::cerr << "brightfold render: " << message.toStdString() << "\n";
  return 1;
}

// Minutes and two-digit seconds, rounded to the nearest second: 75.4 gives 1:15. Minutes do not
// carry into hours, so 3725 gives 62:05, and a negative time shows as 0:00.
QString
elapsedText(double seconds)
{
  const int s = int(std::lround(std::max(seconds, 0.0)));
  return QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

// A readable JSON object, or a reason.
bool
readStateFile(const QString& path, ViewerState& state, QString& error)
{
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    error = "cannot read the state file '" + path + "': " + f.errorString();
    return false;
  }
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parseError);
  // Text that does not parse gives a null document, and only then is there a parser message to
  // add. A valid file with an array at the top is not null but is refused too.
  if (doc.isNull() || !doc.isObject()) {
    error = "the state file '" + path + "' is not a JSON object" +
            (doc.isNull() ? " (" + parseError.errorString() + ")" : QString());
    return false;
  }
  readViewerStateJson(doc, state);
  return true;
}

// Opens the file for real instead of judging by its permission bits, so the system's own reason
// can be quoted. The handle closes on return; callers open the file again to read it.
bool
checkReadableFile(const QString& what, const QString& path, QString& error)
{
  const QFileInfo info(path);
  if (!info.exists()) {
    error = "the " + what + " '" + path + "' does not exist";
    return false;
  }
  if (!info.isFile()) {
    error = "the " + what + " '" + path + "' is not a regular file";
    return false;
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    error = "cannot read the " + what + " '" + path + "': " + f.errorString();
    return false;
  }
  return true;
}

bool
checkOutputPlace(const RenderOptions& o, QString& error)
{
  // cleanPath drops a trailing slash. Without that, the parent of out/frames/ would come out as
  // out/frames itself, and a directory still to be made would be reported as a missing parent.
  const QFileInfo info(QDir::cleanPath(o.output));
  const QFileInfo parent(info.absolutePath());
  if (!parent.exists() || !parent.isDir()) {
    error = "the output directory '" + info.absolutePath() + "' does not exist";
    return false;
  }
  // The parent must be writable even when the output already exists, because the frames go to a
  // temporary name beside it and are then renamed.
  if (!parent.isWritable()) {
    error = "the output directory '" + info.absolutePath() + "' is not writable";
    return false;
  }
  // A frame directory may exist only while empty, so new frames never mix with older files. For
  // the single-file kinds an existing regular file is accepted, and only a directory of that name
  // is refused.
  if (o.outputKind == RenderOptions::Output::FrameDirectory) {
    if (info.exists() && (!info.isDir() || !QDir(info.filePath()).isEmpty())) {
      error = "the frame directory '" + o.output + "' exists and is not empty";
      return false;
    }
  } else if (info.isDir()) {
    error = "the output '" + o.output + "' is a directory";
    return false;
  }
  return true;
}

// The image the last frame showed (the denoised mean, or the raw running mean with
// the denoiser off), tone-mapped as the renderer's display pass does and composited
// over black, at 16 bits per component. Rows top first.
QImage
readSixteenBit(const RenderGLPT& renderer, float exposure)
{
  const int w = int(renderer.width());
  const int h = int(renderer.height());
  // Four floats a pixel: an 8192 x 8192 image takes another 1 GiB here, on top of the renderer's
  // own targets.
  std::vector<float> rgba(size_t(w) * size_t(h) * 4);
  glBindTexture(GL_TEXTURE_2D, renderer.shownTexture());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  // Dividing by a zero, tiny or non-finite exposure would spread infinities or NaN over the image,
  // so such values get a fixed large gain instead.
  const float gain = (!std::isfinite(exposure) || exposure <= 1e-6f) ? 1e6f : 1.0f / exposure;
  QImage out(w, h, QImage::Format_RGBX64);
  for (int y = 0; y < h; ++y) {
    auto* dst = reinterpret_cast<QRgba64*>(out.scanLine(y));
    const float* src = rgba.data() + size_t(y) * size_t(w) * 4;
    for (int x = 0; x < w; ++x, src += 4) {
      const float X = src[0];
      const float Y = src[1];
      const float Z = src[2];
      // CIE XYZ to linear sRGB primaries with a D65 white. Colours outside that gamut give
      // negative components, which the clamp below turns into 0.
      const float rgb[3] = { 3.240479f * X - 1.537150f * Y - 0.498535f * Z,
                             -0.969256f * X + 1.875991f * Y + 0.041556f * Z,
                             0.055648f * X - 0.204043f * Y + 1.057311f * Z };
      // The running mean's colour already carries its coverage (premultiplied): over
      // black it is shown as it is, as DisplayPass shows it.
      uint16_t c[3];
      for (int k = 0; k < 3; ++k) {
        // The exponential curve maps 0 to 0 and nears 1 for bright values without a hard cut. With
        // gain 1, a component of 1.0 becomes 0.632 and is stored as 41426.
        const float v = std::clamp(1.0f - std::exp(-rgb[k] * gain), 0.0f, 1.0f);
        c[k] = uint16_t(std::lround(v * 65535.0f));
      }
      dst[x] = QRgba64::fromRgba64(c[0], c[1], c[2], 65535);
    }
  }
  return out;
}

// The names --renderer takes.
bool
rendererKindNamed(const QString& name, RendererKind& kind)
{
  if (name == "pathtrace") {
    kind = RendererKind::PathTrace;
  } else if (name == "raymarch") {
    kind = RendererKind::RayMarch;
  } else {
    return false;
  }
  return true;
}

// The reverse of rendererKindNamed, used to list what is available. Whatever is not PathTrace is
// called raymarch, so a further kind needs a branch in both functions.
QString
rendererKindName(RendererKind kind)
{
  return kind == RendererKind::PathTrace ? "pathtrace" : "raymarch";
}

// The bound framebuffer's w x h pixels as Format_RGB32, top row first (a frame drawn
// over opaque black).
QImage
readBoundFramebuffer(int w, int h)
{
  // Four bytes a pixel keep each QImage row a multiple of 4 bytes long, which matches the pack
  // alignment; glReadPixels can then fill the image in one call with no padding to skip.
  QImage rgba(w, h, QImage::Format_RGBA8888);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.bits());
  // OpenGL delivers the bottom row first, so the image is flipped top to bottom but not left to
  // right.
  return rgba.mirrored(false, true).convertToFormat(QImage::Format_RGB32);
}

// Frames handed from the render loop to the writer thread, at most kDepth waiting,
// so encoding and writing overlap the rendering of the next frames.
class FrameQueue
{
public:
  // Bounds the memory held by waiting frames: one 16-bit frame of 8192 x 8192 is 512 MiB. When the
  // writer falls behind, push() makes the render loop wait.
  static constexpr size_t kDepth = 3;

  void push(QImage frame)
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The failure flag belongs in this condition because a failed writer pops no more, and a full
    // queue would otherwise block for ever. A frame pushed after a failure is simply dropped with
    // the queue.
    m_space.wait(lock, [&] { return m_frames.size() < kDepth || m_failed; });
    m_frames.push_back(std::move(frame));
    m_ready.notify_one();
  }
  // Called once, after the last push. It wakes a writer waiting on an empty queue; without it the
  // join in run() would never return.
  void close()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_ready.notify_one();
  }
  // False once closed and drained.
  bool pop(QImage& frame)
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ready.wait(lock, [&] { return !m_frames.empty() || m_closed; });
    // Emptiness decides, not m_closed, so frames still waiting when the queue is closed are all
    // delivered first.
    if (m_frames.empty()) {
      return false;
    }
    frame = std::move(m_frames.front());
    m_frames.pop_front();
    m_space.notify_one();
    return true;
  }
  // Called by the writer thread just before it ends. Clearing the frames frees their memory, and
  // the notification releases a push() that is waiting for space.
  void setFailed(const QString& error)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failed = true;
    m_error = error;
    m_frames.clear();
    m_space.notify_all();
  }
  bool failed(QString* error = nullptr) const
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (error) {
      *error = m_error;
    }
    return m_failed;
  }

private:
  // Held for each access to the frames, both flags and the error text; mutable so that the const
  // failed() can lock it.
  mutable std::mutex m_mutex;
  std::condition_variable m_ready;
  std::condition_variable m_space;
  std::deque<QImage> m_frames;
  bool m_closed = false;
  bool m_failed = false;
  QString m_error;
};

// Reports progress on stderr and in the log, timed from construction. A single-frame run is only
// logged, and a terminal gets one line that is rewritten in place.
class Progress
{
public:
  explicit Progress(int total)
    : m_total(total)
    , m_tty(::isatty(STDERR_FILENO) == 1)
    , m_start(std::chrono::steady_clock::now())
  {
  }
  void frameDone(int done)
  {
    const double elapsed = seconds();
    // Assumes the coming frames take the mean time of those done: 4 of 10 frames in 20 seconds is
    // 5 seconds each, so 30 remain.
    const double remaining = done > 0 ? elapsed / done * (m_total - done) : 0.0;
    const QString text = QString("frame %1/%2, elapsed %3, remaining %4")
                           .arg(done)
                           .arg(m_total)
                           .arg(elapsedText(elapsed))
                           .arg(elapsedText(remaining));
    LOG_INFO << "render: " << text.toStdString();
    if (m_total <= 1) {
      return;
    }
    if (m_tty) {
      // Back to the line start, then erase to its end, so that a shorter text leaves no tail of
      // the longer one before it.
      std::cerr << "\r\033[K" << text.toStdString() << std::flush;
      m_lineOpen = true;
    } else {
      std::cerr << text.toStdString() << "\n";
    }
  }
  // Closes the rewritten line. It has to come before further messages on stderr, or they would be
  // appended to the progress text.
  void end()
  {
    if (m_lineOpen) {
      std::cerr << "\n";
      m_lineOpen = false;
    }
  }
  double seconds() const
  {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  }

private:
  int m_total;
  bool m_tty;
  bool m_lineOpen = false;
  std::chrono::steady_clock::time_point m_start;
};

// What the renderer works on. It receives the addresses of the scene and the settings, so the
// session is declared before the renderer in run() and outlives it.
struct Session
{
  Scene scene;
  Camera camera;
  RenderSettings settings;
  QCameraModel cameraModel;
};

// The camera as a state's eye/target/up, for states that leave them out.
void
fillCamera(ViewerState& s, const Camera& camera)
{
  if (!s.eye) {
    s.eye = camera.m_from;
  }
  if (!s.target) {
    s.target = camera.m_target;
  }
  if (!s.up) {
    s.up = camera.m_up;
  }
}

// Returns the exit code. Problems found before the output is opened leave nothing to remove; from
// open() onwards, each error return calls abandon() first.
int
run(const RenderOptions& o, bool haveDisplay)
{
  // ---- input checks, before any GL -------------------------------------------
  QString error;
  if (!checkReadableFile("volume", o.volume, error)) {
    return fail(error);
  }
  ViewerState state;
  const bool haveState = !o.state.isEmpty();
  if (haveState &&
      (!checkReadableFile("state file", o.state, error) || !readStateFile(o.state, state, error))) {
    return fail(error);
  }
  // All keyframes are parsed up front, so a broken last file is reported at once and not after the
  // frames before it have been rendered.
  std::vector<ViewerState> keys;
  for (const QString& path : o.keyframes) {
    ViewerState k;
    if (!checkReadableFile("keyframe", path, error) || !readStateFile(path, k, error)) {
      return fail(error);
    }
    keys.push_back(k);
  }
  if (!checkOutputPlace(o, error)) {
    return fail(error);
  }
  if (o.outputKind == RenderOptions::Output::Mp4 && !haveProgram("ffmpeg")) {
    return fail("writing .mp4 needs the ffmpeg program (Debian package ffmpeg), which is not on PATH");
  }
  RendererKind kind = RendererKind::PathTrace;
  if (!rendererKindNamed(o.renderer, kind)) {
    return fail("unknown renderer '" + o.renderer + "' (pathtrace or raymarch)");
  }
  const std::vector<RendererKind> kinds = availableRendererKinds();
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
    QStringList names;
    for (RendererKind k : kinds) {
      names << rendererKindName(k);
    }
    return fail("the renderer '" + o.renderer +
                "' is not built into this program (available: " + names.join(", ") + ")");
  }
  // The 16-bit path reads the path tracer's float texture through readSixteenBit; the other path
  // reads an 8-bit framebuffer.
  if (o.sixteenBit && kind != RendererKind::PathTrace) {
    return fail("--16bit needs --renderer pathtrace");
  }

  // ---- GL -------------------------------------------------------------------------
  GLPlatform platform = GLPlatform::Qt;
  if (!displaycheck::chooseOffscreenPlatform(haveDisplay, platform)) {
    const std::string message = displaycheck::noGLMessage(haveDisplay);
    LOG_ERROR << message;
    std::cerr << message;
    return kNoGLExitCode;
  }
  if (!RenderLib::initialize(platform)) {
    // The Shutdown guard does not exist yet at this point, so the failed start is cleaned up by
    // hand.
    RenderLib::cleanup();
    std::cerr << "brightfold render: no usable OpenGL 3.3 context (details in logfile.log)\n";
    return kNoGLExitCode;
  }
  // Declared ahead of the renderer and the framebuffer, and therefore destroyed after them:
  // whichever return is taken, they are released while the OpenGL context still exists.
  struct Shutdown
  {
    ~Shutdown() { RenderLib::cleanup(); }
  } shutdown;

  GLint maxTexture = 0;
  GLint maxRenderbuffer = 0;
  GLint viewport[2] = { 0, 0 };
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  const int maxSide =
    std::min({ int(maxTexture), int(maxRenderbuffer), int(viewport[0]), int(viewport[1]), kMaxImageSide });

  int width = o.width;
  int height = o.height;
  // Zero means no --size was given; the parser sets width and height together, so testing one is
  // enough. A state with 800 x 600 gives that size, while one with either side missing gives the
  // default for both.
  if (width == 0) {
    const glm::ivec2 r = haveState ? state.resolution : glm::ivec2(0);
    width = r.x > 0 && r.y > 0 ? r.x : RenderOptions::kDefaultSize;
    height = r.x > 0 && r.y > 0 ? r.y : RenderOptions::kDefaultSize;
  }
  if (width > maxSide || height > maxSide) {
    return fail(QString("the size %1 x %2 is above the largest this OpenGL renders, %3 x %3")
                  .arg(width)
                  .arg(height)
                  .arg(maxSide));
  }
  const int iterations = o.iterations > 0 ? o.iterations
                                          : (o.isMovie() ? RenderOptions::kDefaultMovieIterations
                                                         : RenderOptions::kDefaultStillIterations);

  // ---- scene, as the viewer sets it up ---------------------------------------------
  std::shared_ptr<ImageXYZC> image = TiffVolumeReader::loadVolume(o.volume.toStdString(), false);
  if (!image || image->sizeC() == 0) {
    return fail("cannot load the volume '" + o.volume + "' (details in logfile.log)");
  }
  auto session = std::make_unique<Session>();
  Session& s = *session;
  s.scene.initLights();
  s.camera.m_film.SetSize(width, height);
  s.scene.volume = image;
  s.scene.initSceneFromImage(image);
  // The order counts: the box comes from the scene built out of the image, the camera is framed on
  // it, and the state file is applied last so that its values win over these defaults.
  s.camera.m_sceneBoundingBox = s.scene.boundingBox;
  s.camera.FrameScene();
  s.settings.dirtyFlags.SetDirty(CameraDirty | VolumeDataDirty | ChannelsDirty);
  if (haveState) {
    applyViewerState(state, s.scene, s.camera, s.settings, s.cameraModel);
  }
  // Runs after the state was applied, so a keyframe without a camera takes the one from --state,
  // or the default framing when there is no state.
  for (ViewerState& k : keys) {
    fillCamera(k, s.camera);
  }
  // Each turntable frame is turned from this fixed camera and not from the frame before, so
  // rounding errors do not add up over a long movie.
  const OrbitCamera start{ s.camera.m_from, s.camera.m_target, s.camera.m_up };
  const int frames = o.frameCount();

  std::unique_ptr<IRenderWindow> renderer = makeRenderer(kind, &s.settings);
  if (!renderer) {
    return fail("cannot make the renderer '" + o.renderer + "'");
  }
  renderer->setScene(&s.scene);
  renderer->initialize(unsigned(width), unsigned(height), 1.0f);
  // The path tracer accumulates iterations and is read from its own output target;
  // another kind draws each frame in one go into this target, which also stands in for
  // the default framebuffer a surfaceless context lacks.
  auto* pathTracer = dynamic_cast<RenderGLPT*>(renderer.get());
  if (pathTracer) {
    // --seed chooses the series of random numbers every frame draws.
    pathTracer->setSampleSeries(unsigned(o.seed));
    // --noise-reduction is applied below, on each frame's last call only.
    s.settings.noiseReduction = false;
  }
  Framebuffer target(pathTracer ? 1 : width, pathTracer ? 1 : height, GL_RGBA8);

  std::unique_ptr<FrameOutput> output = makeFrameOutput(o, width, height);
  if (!output->open(error)) {
    output->abandon();
    return fail(error);
  }

  FrameQueue queue;
  // Written by the writer thread and read here only after join(), which is what makes a plain int
  // sufficient.
  int written = 0;
  std::thread writer([&] {
    QImage frame;
    int index = 0;
    while (queue.pop(frame)) {
      QString writeError;
      if (!output->write(frame, index, writeError)) {
        queue.setFailed(writeError);
        return;
      }
      written = ++index;
    }
  });

  struct sigaction previous;
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous);
  // A writer whose reader (ffmpeg) died gets EPIPE instead of being killed.
  signal(SIGPIPE, SIG_IGN);

  LOG_INFO << "render: " << frames << " frame(s) of " << width << " x " << height << ", " << iterations
           << " iterations each, on " << glPlatformName(platform);
  Progress progress(frames);
  int rendered = 0;
  for (int f = 0; f < frames && !g_interrupted && !queue.failed(); ++f) {
    if (o.turntableFrames > 0) {
      // Dividing by frames - 1 puts the last frame at the full angle: 5 frames over 360 degrees
      // stand at 0, 90, 180, 270 and 360. A single frame would divide by zero, so it stays at the
      // start.
      const double turn = frames > 1 ? o.degrees * f / (frames - 1) : 0.0;
      const OrbitCamera c = turntableCamera(start, o.axis, float(turn * M_PI / 180.0));
      s.camera.m_from = c.from;
      s.camera.m_target = c.target;
      s.camera.m_up = c.up;
      s.settings.dirtyFlags.SetDirty(CameraDirty);
    } else if (!keys.empty()) {
      // The cap lets the last frame close the last segment instead of opening one past the end.
      // With 3 keys and 10 frames per key, frame 20 gets segment 1, not 2, and t = (20 - 10) / 10
      // = 1, exactly the last key.
      const int segment = std::min(f / o.framesPerKey, int(keys.size()) - 2);
      const float t = float(f - segment * o.framesPerKey) / float(o.framesPerKey);
      applyViewerState(interpolateViewerState(keys[size_t(segment)], keys[size_t(segment) + 1], t),
                       s.scene,
                       s.camera,
                       s.settings,
                       s.cameraModel);
    }
    const auto frameStart = std::chrono::steady_clock::now();
    QImage frame;
    if (pathTracer) {
      // The same random numbers for every frame: the noise stays put as the view moves.
      pathTracer->setPassCounter(o.seed * kPassesPerSeed);
      s.settings.iterationCount = 0;
      int done = 0;
      // 40 iterations run as calls of 16, 16 and 8, and only the third reaches the total and may
      // denoise. An interrupt is noticed between calls, so it waits for one call at most.
      while (done < iterations && !g_interrupted) {
        const int n = std::min(kIterationsPerCall, iterations - done);
        // Only the call that completes the frame denoises: the written image (8-bit
        // from the output target, 16-bit from the same float image) is its result.
        s.settings.noiseReduction = o.noiseReduction && done + n >= iterations;
        s.camera.m_exposureIterations = n;
        s.camera.Update();
        pathTracer->doRender(s.camera);
        done += n;
      }
      if (done < iterations) {
        break; // interrupted inside the frame: not a finished frame
      }
      frame = o.sixteenBit ? readSixteenBit(*pathTracer, s.camera.m_exposure) : pathTracer->readImage();
    } else {
      glBindFramebuffer(GL_FRAMEBUFFER, target.id());
      glViewport(0, 0, width, height);
      s.camera.Update();
      renderer->render(s.camera);
      frame = readBoundFramebuffer(width, height);
    }
    LOG_INFO
      << "render: frame " << (f + 1) << " rendered in "
      << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frameStart).count()
      << " ms";
    // Waits here while the queue is full; the frame time logged above does not include that wait.
    queue.push(std::move(frame));
    ++rendered;
    progress.frameDone(rendered);
  }
  // Reached from each way out of the loop. Closing must come before joining, and the output may be
  // touched again by this thread only once the writer has ended.
  queue.close();
  writer.join();
  progress.end();
  renderer->cleanUpResources();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  sigaction(SIGINT, &previous, nullptr);

  QString writeError;
  // Tested ahead of the frame count, because a failed write discards the whole output even when
  // earlier frames went through.
  if (queue.failed(&writeError)) {
    output->abandon();
    return fail(writeError);
  }
  const bool interrupted = g_interrupted;
  if (written == 0) {
    output->abandon();
    if (interrupted) {
      std::cerr << "brightfold render: interrupted before the first frame was done; nothing written\n";
      return kInterruptedExitCode;
    }
    return fail("no frame was rendered");
  }
  if (!output->finish(error)) {
    output->abandon();
    return fail(error);
  }
  // An interrupted movie has been finished and renamed like a complete one, holding the frames
  // done so far; the message and the exit code tell the two apart.
  if (interrupted) {
    std::cerr << "brightfold render: interrupted; wrote " << written << " of " << frames << " frames to "
              << o.output.toStdString() << "\n";
    return kInterruptedExitCode;
  }
  LOG_INFO << "render: wrote " << o.output.toStdString();
  return 0;
}

} // namespace

int
runRenderCommand(int argc, char** argv)
{
  QStringList args;
  // Skips the program name and the word render.
  for (int i = 2; i < argc; ++i) {
    args << QString::fromLocal8Bit(argv[i]);
  }
  RenderOptions options;
  QString error;
  if (!parseRenderOptions(args, options, error)) {
    std::cerr << "brightfold render: " << error.toStdString() << "\nTry 'brightfold render --help'.\n";
    return 1;
  }
  if (options.help) {
    std::cout << renderUsage().toStdString();
    return 0;
  }

  // The terminal shows this command's own messages; the log file keeps everything,
  // Qt's own warnings included.
  setConsoleLogging(false);
  qInstallMessageHandler(logQtMessage);
  QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, true);
  // Without a display Qt's default platform would abort; contexts then come from EGL.
  // The probe's connection stays open until Qt has its own (see DisplayProbe).
  displaycheck::DisplayProbe probe;
  const bool haveDisplay = probe.available();
  if (!haveDisplay) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // Qt sees only the program name, so it cannot take this command's options for its own. It keeps
  // references to both variables, which must live as long as app.
  int qtArgc = 1;
  char* qtArgv[] = { argv[0], nullptr };
  QGuiApplication app(qtArgc, qtArgv);
  probe.release();
  QCoreApplication::setOrganizationName(identity::kOrganizationName);
  QCoreApplication::setOrganizationDomain(identity::kOrganizationDomain);
  QCoreApplication::setApplicationName(identity::kApplicationName);
  QCoreApplication::setApplicationVersion(identity::kApplicationVersion);
  LOG_INFO << identity::kOrganizationName << " " << identity::kApplicationName << " "
           << identity::kApplicationVersion;
  // run() releases its OpenGL objects before it returns, while app is still alive.
  return run(options, haveDisplay);
}

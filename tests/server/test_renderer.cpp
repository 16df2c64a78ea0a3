// The render thread's request handling: one frame per request in order, stream-mode
// merging and automatic refinement, reply texts before frames, resizing, and a clean
// end with requests still queued. Runs a real render thread with its own GL context.
#include "renderlib/gl/Gl.h"

#include "renderlib/scene/Camera.h"
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/command/Command.h"
#include "renderlib/command/Commands.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "renderlib/scene/VolumeDefaults.h"
#include "server/RenderRequest.h"
#include "server/Renderer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QOpenGLContext>
#include <QTemporaryDir>
#include <QTest>

#include "support/CommandTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Runs arbitrary code against the execution context, as a command would.
class FakeCommand : public Command
{
public:
  explicit FakeCommand(std::function<void(ExecutionContext*)> body)
    : m_body(std::move(body))
  {
  }
  void execute(ExecutionContext* c) override { m_body(c); }

private:
  std::function<void(ExecutionContext*)> m_body;
};

struct Answer
{
  std::string tag;
  QSize size;
  bool lit; // some pixel is not black
};

// Receives on the main thread what a stream server would, recording the order of
// reply texts and frames.
class Receiver : public QObject
{
public:
  explicit Receiver(Renderer* renderer)
  {
    connect(renderer, &Renderer::requestProcessed, this, &Receiver::onFrame, Qt::BlockingQueuedConnection);
    connect(renderer, &Renderer::sendString, this, &Receiver::onText);
  }

  void onFrame(RenderRequest* request, QImage image)
  {
    events.push_back("frame " + request->peer().toStdString());
    bool lit = false;
    for (int y = 0; y < image.height() && !lit; ++y) {
      for (int x = 0; x < image.width() && !lit; ++x) {
        lit = (image.pixel(x, y) & 0xffffff) != 0;
      }
    }
    answers.push_back({ request->peer().toStdString(), image.size(), lit });
    delete request;
  }
  void onText(RenderRequest* request, QString text)
  {
    events.push_back("text " + request->peer().toStdString() + " " + text.toStdString());
  }

  std::vector<std::string> events;
  std::vector<Answer> answers;
};

using Commands = std::vector<std::unique_ptr<Command>>;

Commands
commands(std::vector<std::function<void(ExecutionContext*)>> bodies)
{
  Commands out;
  for (auto& body : bodies) {
    out.push_back(std::make_unique<FakeCommand>(std::move(body)));
  }
  return out;
}

RenderRequest*
request(const char* tag, Commands list = {})
{
  return new RenderRequest(nullptr, std::move(list), tag);
}

std::function<void(ExecutionContext*)>
streamMode(bool on)
{
  return [on](ExecutionContext* c) { c->renderer->setStreamMode(on); };
}

std::function<void(ExecutionContext*)>
resolution(int w, int h)
{
  return [w, h](ExecutionContext* c) {
    c->camera->m_film.SetSize(w, h);
    c->renderer->resizeGL(w, h);
  };
}

// Shows a small two-channel volume, as a volume-load command would; path tracing
// (and so stream refinement) needs one.
std::function<void(ExecutionContext*)>
showVolume()
{
  return [](ExecutionContext* c) {
    const uint32_t n = 8;
    auto samples = ImageXYZC::allocateSamples(n * n * n * 2 * sizeof(uint16_t));
    auto* values = reinterpret_cast<uint16_t*>(samples.get());
    for (uint32_t i = 0; i < n * n * n * 2; ++i) {
      values[i] = static_cast<uint16_t>((i * 2654435761u) >> 20);
    }
    auto image = std::make_shared<ImageXYZC>(n, n, n, 2, 16, samples);
    c->scene->volume = image;
    c->scene->initSceneFromImage(image);
    c->camera->m_sceneBoundingBox = c->scene->boundingBox;
    c->camera->FrameScene();
    c->renderSettings->iterationCount = 0;
    c->renderSettings->dirtyFlags.SetDirty(CameraDirty | VolumeDataDirty | ChannelsDirty);
  };
}

bool
haveGL()
{
  QOpenGLContext context;
  return context.create();
}

class RendererTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!haveGL()) {
      GTEST_SKIP() << "no OpenGL context available";
    }
    renderer = std::make_unique<Renderer>("Thread 7", nullptr, glLock);
    receiver = std::make_unique<Receiver>(renderer.get());
  }

  void TearDown() override
  {
    if (renderer) {
      renderer->stop();
      // A frame may be waiting for the main thread.
      ASSERT_TRUE(QTest::qWaitFor([&] { return renderer->isFinished(); }, 20000));
    }
  }

  bool waitForAnswers(size_t n, int ms = 20000)
  {
    return QTest::qWaitFor([&] { return receiver->answers.size() >= n; }, ms);
  }

  std::vector<std::string> tags() const
  {
    std::vector<std::string> out;
    for (const Answer& a : receiver->answers) {
      out.push_back(a.tag);
    }
    return out;
  }

  FairLock glLock;
  std::unique_ptr<Renderer> renderer;
  std::unique_ptr<Receiver> receiver;
};

TEST_F(RendererTest, EmptyRequestGivesOneFrameOfTheInitialTargetSize)
{
  EXPECT_EQ(QOpenGLContext::currentContext(), nullptr) << "construction must leave no context current";

  renderer->addRequest(request("a"));
  renderer->start();
  ASSERT_TRUE(waitForAnswers(1));
  // The GL set-up ran on the render thread before its first frame.
  EXPECT_EQ(renderer->width(), 1024);
  EXPECT_EQ(renderer->height(), 1024);
  EXPECT_GT(renderer->maxRenderTargetSize(), 0);
  EXPECT_LE(renderer->maxRenderTargetSize(), 4096);
  QTest::qWait(200);
  ASSERT_EQ(receiver->answers.size(), 1u);
  EXPECT_EQ(receiver->answers[0].size, QSize(1024, 1024));
}

TEST_F(RendererTest, RequestsWithoutStreamModeAreAnsweredOneByOneInOrder)
{
  renderer->addRequest(request("a", commands({ resolution(64, 32) })));
  renderer->addRequest(request("b"));
  renderer->addRequest(request("c", commands({ resolution(16, 16) })));
  renderer->start();
  ASSERT_TRUE(waitForAnswers(3));
  EXPECT_EQ(tags(), (std::vector<std::string>{ "a", "b", "c" }));
  EXPECT_EQ(receiver->answers[0].size, QSize(64, 32));
  EXPECT_EQ(receiver->answers[1].size, QSize(64, 32));
  EXPECT_EQ(receiver->answers[2].size, QSize(16, 16));

  // Requests added while the thread is idle wake it.
  QTest::qWait(300);
  renderer->addRequest(request("d"));
  ASSERT_TRUE(waitForAnswers(4, 2000));
  EXPECT_EQ(receiver->answers[3].tag, "d");
}

TEST_F(RendererTest, StreamModeMergesQueuedRequestsAndAnswersTheLast)
{
  std::vector<std::string> executed;
  auto note = [&executed](const char* tag) {
    return [&executed, tag](ExecutionContext* c) {
      executed.push_back(tag);
      // Enough iterations per frame that the automatic redraws end quickly.
      c->camera->m_exposureIterations = 250;
    };
  };
  renderer->addRequest(request("a", commands({ showVolume(), streamMode(true), resolution(32, 32) })));
  renderer->addRequest(request("b", commands({ note("b") })));
  renderer->addRequest(request("c", commands({ note("c") })));
  renderer->addRequest(request("d", commands({ note("d") })));
  renderer->start();
  // a is answered alone (stream mode was off when it was taken); b, c and d merge into
  // one frame for d; then d's client gets redraws until 500 iterations.
  ASSERT_TRUE(waitForAnswers(3));
  QTest::qWait(500);
  EXPECT_EQ(executed, (std::vector<std::string>{ "b", "c", "d" }));
  const std::vector<std::string> got = tags();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "a");
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i], "d") << i;
  }
  // 250 iterations per frame: d's frame and one redraw reach 500, then nothing more.
  EXPECT_EQ(got.size(), 3u);
}

TEST_F(RendererTest, StreamModeSwitchedOffInsideAMergedRunStopsMerging)
{
  renderer->addRequest(request("a", commands({ streamMode(true) })));
  renderer->addRequest(request("b"));
  renderer->addRequest(request("c", commands({ streamMode(false) })));
  renderer->addRequest(request("d"));
  renderer->addRequest(request("e"));
  renderer->start();
  ASSERT_TRUE(waitForAnswers(4));
  QTest::qWait(300);
  EXPECT_EQ(tags(), (std::vector<std::string>{ "a", "c", "d", "e" }));
}

TEST_F(RendererTest, StreamModeKeepsRefiningUntil500Iterations)
{
  renderer->addRequest(request("a", commands({ showVolume(), resolution(16, 16), [](ExecutionContext* c) {
                                                c->camera->m_exposureIterations = 100;
                                                c->renderer->setStreamMode(true);
                                              } })));
  renderer->start();
  // The first frame (stream mode was off when the request was taken) then redraws at
  // 100, 200, ... until 500.
  ASSERT_TRUE(waitForAnswers(5));
  QTest::qWait(500);
  EXPECT_EQ(receiver->answers.size(), 5u);
  EXPECT_TRUE(receiver->answers.back().lit) << "the volume must show in the read-back frame";
  const size_t settled = receiver->answers.size();
  QTest::qWait(300);
  EXPECT_EQ(receiver->answers.size(), settled) << "redraws must stop at 500 iterations";
}

TEST_F(RendererTest, StreamModeWithoutAVolumeSendsOneFrameNotEndlessRedraws)
{
  renderer->addRequest(request("a", commands({ resolution(16, 16), streamMode(true) })));
  renderer->start();
  ASSERT_TRUE(waitForAnswers(1));
  QTest::qWait(500);
  EXPECT_EQ(receiver->answers.size(), 1u);
}

TEST_F(RendererTest, ReplyTextsArriveBeforeTheFrameOfTheirRequest)
{
  auto reply = [](const char* text) { return [text](ExecutionContext* c) { c->message = text; }; };
  renderer->addRequest(request("a", commands({ reply("one"), [](ExecutionContext*) {}, reply("two") })));
  renderer->addRequest(request("b", commands({ reply("three") })));
  renderer->start();
  ASSERT_TRUE(waitForAnswers(2));
  EXPECT_EQ(receiver->events,
            (std::vector<std::string>{ "text a one", "text a two", "frame a", "text b three", "frame b" }));
}

// Refused commands of a batch are answered once, after the commands' own replies and
// before the batch's frame, each with its index in the batch; a batch without
// refusals gets no error text.
TEST_F(RendererTest, RefusalsOfABatchArriveAsOneErrorTextBeforeItsFrame)
{
  auto reply = [](const char* text) { return [text](ExecutionContext* c) { c->message = text; }; };
  Commands a = commands({ reply("one") });
  a.push_back(std::make_unique<SetResolutionCommand>(0, 5));
  a.push_back(std::make_unique<RequestRedrawCommand>());
  a.push_back(std::make_unique<LoadOmeTifCommand>("/no/such/volume.ome.tif"));
  renderer->addRequest(request("a", std::move(a)));
  renderer->addRequest(request("b", commands({ reply("two") })));
  renderer->start();
  ASSERT_TRUE(waitForAnswers(2));
  ASSERT_EQ(receiver->events.size(), 5u);
  EXPECT_EQ(receiver->events[0], "text a one");
  EXPECT_EQ(receiver->events[2], "frame a");
  EXPECT_EQ(receiver->events[3], "text b two");
  EXPECT_EQ(receiver->events[4], "frame b");
  const std::string prefix = "text a ";
  ASSERT_EQ(receiver->events[1].rfind(prefix, 0), 0u) << receiver->events[1];
  const QJsonObject errorReply =
    QJsonDocument::fromJson(QByteArray::fromStdString(receiver->events[1].substr(prefix.size()))).object();
  const QJsonArray errors = errorReply["errors"].toArray();
  ASSERT_EQ(errors.size(), 2);
  EXPECT_EQ(errors[0].toObject()["command"].toString(), "SET_RESOLUTION");
  EXPECT_EQ(errors[0].toObject()["index"].toInt(), 1);
  EXPECT_EQ(errors[1].toObject()["command"].toString(), "LOAD_OME_TIF");
  EXPECT_EQ(errors[1].toObject()["index"].toInt(), 3);
  EXPECT_EQ(errors[1].toObject()["reason"].toString(), "no such file");
  EXPECT_EQ(errors[1].toObject()["path"].toString(), "/no/such/volume.ome.tif");
}

TEST_F(RendererTest, RepliesOfMergedRequestsStillReachTheMainThread)
{
  // a is merged into b's frame and never answered, yet its reply text is queued for the
  // main thread, which reads the request when the text arrives: a must still exist then.
  auto reply = [](const char* text) { return [text](ExecutionContext* c) { c->message = text; }; };
  renderer->setStreamMode(true);
  renderer->addRequest(request("a", commands({ reply("loaded") })));
  renderer->addRequest(request("b"));
  renderer->start();
  ASSERT_TRUE(waitForAnswers(1));
  QTest::qWait(200);
  EXPECT_EQ(receiver->events, (std::vector<std::string>{ "text a loaded", "frame b" }));
}

TEST_F(RendererTest, ResizeKeepsTheTargetForTheSameSizeAndRefusesBadSizes)
{
  std::vector<int> widths;
  auto record = [&widths](ExecutionContext* c) {
    widths.push_back(static_cast<Renderer*>(c->renderer)->width());
  };
  // The limit is known once the render thread has set up its GL.
  auto tooLarge = [](ExecutionContext* c) { resolution(c->renderer->maxRenderTargetSize() + 1, 8)(c); };
  renderer->addRequest(request("a", commands({ resolution(48, 40), record, resolution(48, 40), record })));
  renderer->addRequest(request("b", commands({ resolution(0, 40), record, tooLarge, record })));
  renderer->start();
  ASSERT_TRUE(waitForAnswers(2));
  EXPECT_EQ(widths, (std::vector<int>{ 48, 48, 48, 48 }));
  EXPECT_EQ(receiver->answers[1].size, QSize(48, 40));
}

TEST_F(RendererTest, StopEndsTheThreadPromptlyAndDropsQueuedRequests)
{
  renderer->start();
  QTest::qWait(100);
  // Blocks the thread inside the first request until the rest are queued.
  std::atomic<bool> release{ false };
  renderer->addRequest(request("slow", commands({ [&release](ExecutionContext*) {
                                 while (!release) {
                                   QThread::msleep(1);
                                 }
                               } })));
  for (int i = 0; i < 20; ++i) {
    renderer->addRequest(request("queued"));
  }
  renderer->stop();
  release = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return renderer->isFinished(); }, 5000));
  EXPECT_LE(receiver->answers.size(), 1u);
}

// A client that loads a thin volume without choosing a density or march steps gets the
// ones the viewer and the export tool give it; what the client sets (before or after the
// load, in the same batch or another) is kept, and a later load fits afresh instead of
// compounding.
TEST(RendererVolumeDefaults, ThinVolumeLoadFitsOnlyWhatTheClientHasNotSet)
{
  if (!haveGL()) {
    GTEST_SKIP() << "no OpenGL context available";
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string thin = dir.filePath("thin.ome.tif").toStdString();
  const std::string thick = dir.filePath("thick.ome.tif").toStdString();
  ASSERT_TRUE(writeTestOmeTiff(thin, 32, 32, 2, 1, { "DNA" }));
  ASSERT_TRUE(writeTestOmeTiff(thick, 16, 16, 16, 1, { "DNA" }));

  const RenderSettings defaults;
  RenderSettings fitted;
  std::shared_ptr<ImageXYZC> thinImage = TiffVolumeReader::loadVolume(thin, false);
  ASSERT_TRUE(thinImage);
  fitSettingsToVolume(*thinImage, fitted);
  ASSERT_GT(fitted.densityScale, defaults.densityScale) << "the thin volume must be one the fit changes";
  ASSERT_LT(fitted.primaryStepSize, defaults.primaryStepSize);

  enum Step
  {
    LoadThin,
    LoadThick,
    Density20,
    Steps3And5,
    NextBatch
  };
  struct Case
  {
    const char* name;
    std::vector<Step> steps;
    float density;
    float primary;
    float secondary;
  };
  const Case cases[] = {
    { "load only", { LoadThin }, fitted.densityScale, fitted.primaryStepSize, fitted.secondaryStepSize },
    { "density first, same batch",
      { Density20, LoadThin },
      20.0f,
      fitted.primaryStepSize,
      fitted.secondaryStepSize },
    { "density in an earlier batch",
      { Density20, NextBatch, LoadThin },
      20.0f,
      fitted.primaryStepSize,
      fitted.secondaryStepSize },
    { "density after the load",
      { LoadThin, NextBatch, Density20 },
      20.0f,
      fitted.primaryStepSize,
      fitted.secondaryStepSize },
    { "steps first", { Steps3And5, LoadThin }, fitted.densityScale, 3.0f, 5.0f },
    { "thin twice does not compound",
      { LoadThin, NextBatch, LoadThin },
      fitted.densityScale,
      fitted.primaryStepSize,
      fitted.secondaryStepSize },
    { "thin then thick goes back to the defaults",
      { LoadThin, NextBatch, LoadThick },
      defaults.densityScale,
      defaults.primaryStepSize,
      defaults.secondaryStepSize },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FairLock glLock;
    Renderer renderer("Thread 3", nullptr, glLock);
    Receiver receiver(&renderer);
    float seen[3] = { -1.0f, -1.0f, -1.0f };
    std::vector<Commands> batches(1);
    batches[0] = commands({ resolution(16, 16) });
    for (Step step : c.steps) {
      Commands& batch = batches.back();
      switch (step) {
        case LoadThin:
          batch.push_back(std::make_unique<LoadOmeTifCommand>(thin));
          break;
        case LoadThick:
          batch.push_back(std::make_unique<LoadOmeTifCommand>(thick));
          break;
        case Density20:
          batch.push_back(std::make_unique<SetDensityCommand>(20.0f));
          break;
        case Steps3And5:
          batch.push_back(std::make_unique<SetPrimaryRayStepSizeCommand>(3.0f));
          batch.push_back(std::make_unique<SetSecondaryRayStepSizeCommand>(5.0f));
          break;
        case NextBatch:
          batches.emplace_back();
          break;
      }
    }
    batches.back().push_back(std::make_unique<FakeCommand>([&seen](ExecutionContext* e) {
      seen[0] = e->renderSettings->densityScale;
      seen[1] = e->renderSettings->primaryStepSize;
      seen[2] = e->renderSettings->secondaryStepSize;
    }));
    const size_t count = batches.size();
    for (Commands& batch : batches) {
      renderer.addRequest(request("client", std::move(batch)));
    }
    renderer.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver.answers.size() >= count; }, 20000));
    renderer.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return renderer.isFinished(); }, 20000));
    // Each frame was handed over with a blocking call after its batch ran: the values
    // the render thread saw are visible here.
    EXPECT_FLOAT_EQ(seen[0], c.density);
    EXPECT_FLOAT_EQ(seen[1], c.primary);
    EXPECT_FLOAT_EQ(seen[2], c.secondary);
  }
}

TEST(Renderer, DeletedWithoutRunningReleasesItsContext)
{
  if (!haveGL()) {
    GTEST_SKIP() << "no OpenGL context available";
  }
  FairLock glLock;
  auto renderer = std::make_unique<Renderer>("Thread 0", nullptr, glLock);
  renderer->addRequest(request("never"));
  renderer.reset();
  SUCCEED();
}

} // namespace

namespace {

TEST(RendererJpegReady, GivesRgb888ReadingPremultipliedColoursAsOverBlack)
{
  struct Case
  {
    QImage::Format format;
    QColor stored; // as set through setPixelColor (non-premultiplied)
    QRgb expected; // what the JPEG writer must receive
  };
  const Case cases[] = {
    { QImage::Format_RGB888, QColor(10, 200, 30), qRgb(10, 200, 30) },
    { QImage::Format_RGB32, QColor(10, 200, 30), qRgb(10, 200, 30) },
    // Half-covered pixels: premultiplied values are the colour over black.
    { QImage::Format_RGBA8888_Premultiplied, QColor(200, 100, 50, 128), qRgb(100, 50, 25) },
    { QImage::Format_ARGB32_Premultiplied, QColor(200, 100, 50, 128), qRgb(100, 50, 25) },
    { QImage::Format_RGBA8888_Premultiplied, QColor(200, 100, 50, 255), qRgb(200, 100, 50) },
  };
  for (const Case& c : cases) {
    QImage image(3, 2, c.format);
    image.fill(Qt::black);
    image.setPixelColor(2, 1, c.stored);
    const QImage ready = Renderer::jpegReady(image);
    EXPECT_EQ(ready.format(), QImage::Format_RGB888) << c.format;
    EXPECT_EQ(ready.size(), QSize(3, 2));
    const QRgb got = ready.pixel(2, 1);
    EXPECT_NEAR(qRed(got), qRed(c.expected), 1) << c.format;
    EXPECT_NEAR(qGreen(got), qGreen(c.expected), 1) << c.format;
    EXPECT_NEAR(qBlue(got), qBlue(c.expected), 1) << c.format;
    EXPECT_EQ(ready.pixel(0, 0), qRgb(0, 0, 0));
  }
}

} // namespace

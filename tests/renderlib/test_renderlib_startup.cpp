// Render-library start-up and shutdown. ctest runs every case in its own process,
// so each starts from a stopped library.
#include "renderlib/gl/Gl.h"

#include "renderlib/core/RenderLib.h"
#include "support/LogCapture.h"

#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
// True when DISPLAY is set to something. Qt's check treats an unset and an empty variable alike;
// the value is not tried, so a display that does not answer still lets the test run and fail at
// initialize().
bool
haveDisplay()
{
  return !qEnvironmentVariableIsEmpty("DISPLAY");
}
} // namespace

TEST(RenderlibStartup, CleanupWithoutInitializeLogsNothing)
{
  LogCapture capture;
  RenderLib::cleanup();
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(RenderLib::isStarted());
}

TEST(RenderlibStartup, InitializeLogsDriverAndSecondCallIsSilent)
{
  if (!haveDisplay()) {
    GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }
  // Taken out of the inherited environment before start-up, since the checks below that no debug
  // context or logger exists depend on it.
  qunsetenv("OME_QTWIDGETS_OPENGL_DEBUG");
  LogCapture capture;
  ASSERT_TRUE(RenderLib::initialize());
  const std::vector<std::string> expected = { "info: Renderlib startup",
                                              "info: Created opengl context",
                                              "info: Created offscreen surface",
                                              "info: Made context current on offscreen surface" };
  const auto lines = capture.lines();
  // Fatal on failure because lines[4] and lines[5] are read below: 4 fixed lines plus the 2 driver
  // lines make 6.
  ASSERT_GE(lines.size(), expected.size() + 2);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i], expected[i]);
  }
  // rfind with position 0 can match only at the start, so 0 means "begins with". The size check
  // after it proves that the driver's string is not empty.
  EXPECT_EQ(lines[4].rfind("info: GL_VENDOR: ", 0), 0u);
  EXPECT_GT(lines[4].size(), std::string("info: GL_VENDOR: ").size());
  EXPECT_EQ(lines[5].rfind("info: GL_RENDERER: ", 0), 0u);
  EXPECT_GT(lines[5].size(), std::string("info: GL_RENDERER: ").size());

  const QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  EXPECT_EQ(format.majorVersion(), 3);
  EXPECT_EQ(format.minorVersion(), 3);
  EXPECT_EQ(format.profile(), QSurfaceFormat::CoreProfile);
  EXPECT_EQ(format.depthBufferSize(), 24);
  EXPECT_EQ(format.stencilBufferSize(), 8);
  EXPECT_FALSE(format.testOption(QSurfaceFormat::DebugContext));
  EXPECT_FALSE(RenderLib::hasDebugLogger());
  ASSERT_NE(QOpenGLContext::currentContext(), nullptr);
  // epoxy codes the version as 10 × major + minor, so 33 is OpenGL 3.3. The query needs a current
  // context, hence the fatal check before it.
  EXPECT_GE(epoxy_gl_version(), 33);

  capture.clear();
  EXPECT_TRUE(RenderLib::initialize());
  EXPECT_TRUE(capture.lines().empty());

  RenderLib::cleanup();
  EXPECT_EQ(capture.lines(), std::vector<std::string>{ "info: Renderlib shutdown" });
  EXPECT_FALSE(RenderLib::isStarted());
  capture.clear();
  RenderLib::cleanup();
  EXPECT_TRUE(capture.lines().empty());
}

TEST(RenderlibStartup, DebugVariableCreatesDebugLogger)
{
  if (!haveDisplay()) {
    GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }
  // Set before initialize(), which chooses the default surface format and the logger checked
  // below.
  qputenv("OME_QTWIDGETS_OPENGL_DEBUG", "1");
  LogCapture capture;
  ASSERT_TRUE(RenderLib::initialize());
  EXPECT_TRUE(RenderLib::hasDebugLogger());
  EXPECT_TRUE(QSurfaceFormat::defaultFormat().testOption(QSurfaceFormat::DebugContext));
  // An invalid enum makes the driver report a debug message, logged with its text only.
  capture.clear();
  glEnable(0xFFFF);
  (void)glGetError();
  // The prefix is 7 characters long, so a longer line carries message text.
  bool sawDebug = false;
  for (const std::string& line : capture.lines()) {
    if (line.rfind("debug: ", 0) == 0 && line.size() > 7) {
      sawDebug = true;
    }
  }
  EXPECT_TRUE(sawDebug);
  RenderLib::cleanup();
  qunsetenv("OME_QTWIDGETS_OPENGL_DEBUG");
}

// Runs the real program in a fresh working directory and checks what a user sees:
// the command line, exit codes and the log file.
#include "support/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The groups are 1 the seven-digit line number, 2 the time with microseconds, 3 the level and 4
// the message; the tests below read 1, 3 and 4. Both ends are anchored, so a message that ran over
// several lines would leave lines that do not match.
const QRegularExpression kLogLine(
  R"(^(\d{7}) \| (\d{4}-\d{2}-\d{2}, \d{2}:\d{2}:\d{2}\.\d{6}) \[(trace|debug|info|warning|error|fatal)\] - (.*)$)");

// The program writes its log into its working directory, so this path is right only for a run that
// was started in the same dir.
QString
logPath(const QTemporaryDir& dir)
{
  return dir.filePath("logfile.log");
}

// Returns a changed copy, so the test process keeps its own environment. QT_QPA_PLATFORM goes
// along with the X and Wayland variables, since an inherited value would choose a Qt platform
// whatever the display.
QProcessEnvironment
withoutDisplay()
{
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  return env;
}

// A DISPLAY that is set but empty counts as no display.
bool
haveDisplay()
{
  return !qEnvironmentVariableIsEmpty("DISPLAY");
}

} // namespace

TEST(EntryPoint, HelpListsOptionsAndLogsOnlyTheIdentityLine)
{
  QTemporaryDir dir;
  ProcessResult r = runBrightfold({ "--help" }, dir.path());
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out.contains("--server")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("--config <config>")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("setup.cfg")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("Run as websocket server without GUI"));
  EXPECT_TRUE(r.out.contains("[options] [file]")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("Volume (TIFF) or viewer state (.json) to open")) << r.out.toStdString();

  const QStringList lines = readLines(logPath(dir));
  // Asserted rather than expected, because lines[0] below would be out of range on an empty log.
  ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
  const auto match = kLogLine.match(lines[0]);
  ASSERT_TRUE(match.hasMatch()) << lines[0].toStdString();
  EXPECT_EQ(match.captured(1), "0000001");
  EXPECT_EQ(match.captured(3), "info");
  EXPECT_EQ(match.captured(4), "Quillmere Brightfold 0.0.4.2");
}

TEST(EntryPoint, VersionPrintsNameAndVersion)
{
  QTemporaryDir dir;
  ProcessResult r = runBrightfold({ "--version" }, dir.path());
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.trimmed(), "Brightfold 0.0.4.2");
}

TEST(EntryPoint, ParseErrorsExitWithOne)
{
  struct Case
  {
    QStringList args;
  };
  // An unknown long option, an option without its value and an unknown short option. Exit code 1
  // keeps such errors apart from the 3 that a missing display gives.
  const Case cases[] = { { { "--no-such-option" } }, { { "--config" } }, { { "-x" } } };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    ProcessResult r = runBrightfold(c.args, dir.path());
    ASSERT_TRUE(r.finished) << c.args.join(' ').toStdString();
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 1) << c.args.join(' ').toStdString();
  }
}

TEST(EntryPoint, SecondStartReplacesTheLog)
{
  QTemporaryDir dir;
  ASSERT_TRUE(runBrightfold({ "--version" }, dir.path()).finished);
  ASSERT_TRUE(runBrightfold({ "--help" }, dir.path()).finished);
  const QStringList lines = readLines(logPath(dir));
  // Each of the two runs logs one identity line, so a log that was appended to would hold two
  // lines here.
  ASSERT_EQ(lines.size(), 1);
  // The line counter starts again with the new process.
  EXPECT_TRUE(lines[0].startsWith("0000001 | "));
}

TEST(EntryPoint, UnwritableLogStillReachesStandardError)
{
  QTemporaryDir dir;
  // A directory in the log file's place makes the file stream fail even for root.
  ASSERT_TRUE(QDir(dir.path()).mkdir("logfile.log"));
  ProcessResult r = runBrightfold({ "--version" }, dir.path());
  ASSERT_TRUE(r.finished);
  // Losing the log file must not change the outcome of the command itself.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.err.contains("[info] - Quillmere Brightfold 0.0.4.2")) << r.err.toStdString();
}

TEST(EntryPoint, WithoutDisplayTheViewerExplainsAndTheServerNeedsEgl)
{
  // glvnd finds no EGL vendor through this list: neither X nor EGL is left.
  QProcessEnvironment noEgl = withoutDisplay();
  noEgl.insert("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl_vendor.json");
  struct Case
  {
    const char* name;
    QStringList args;
    QProcessEnvironment env;
    // Fragments that must all appear on standard error; the wording between them is free to
    // change.
    std::vector<const char*> says;
  };
  // The viewer must give up even with EGL left alone. The server can run on EGL without a display,
  // so its case takes EGL away as well.
  const std::vector<Case> cases = {
    { "viewer", {}, withoutDisplay(), { "DISPLAY", "brightfold --server", "brightfold render" } },
    { "server without EGL",
      { "--server" },
      noEgl,
      { "DISPLAY", "libegl-mesa0", "xvfb-run -a brightfold --server" } },
    { "render without EGL",
      { "render", "volume.tif", "-o", "out.png" },
      noEgl,
      { "DISPLAY", "libegl-mesa0", "xvfb-run -a brightfold --server" } },
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    // The file has to exist, so that a missing volume cannot be the reason why render stops. Its
    // content is not a TIFF, so a run that read it first would not end with the expected 3 and the
    // display advice.
    if (c.args.contains("volume.tif")) {
      QFile f(dir.filePath("volume.tif"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("any bytes: the GL check comes before the volume is read");
    }
    ProcessResult r = runBrightfold(c.args, dir.path(), c.env);
    ASSERT_TRUE(r.finished) << c.name << ": hung without a display";
    EXPECT_FALSE(r.crashed) << c.name << ": " << r.err.toStdString();
    EXPECT_EQ(r.exitCode, 3) << c.name << ": " << r.err.toStdString();
    for (const char* text : c.says) {
      EXPECT_TRUE(r.err.contains(text)) << c.name << " lacks '" << text << "': " << r.err.toStdString();
    }
  }
}

TEST(EntryPoint, ServerWithoutDisplayRunsOnEgl)
{
  QTemporaryDir dir;
  // The fresh directory holds no missing.cfg, so the server has to come up without a config file.
  // The limit of 4000 must leave it time to write the log lines checked below.
  ProcessResult r =
    runBrightfold({ "--server", "--config", "missing.cfg" }, dir.path(), withoutDisplay(), 4000);
  // Still serving when the time limit ended it.
  EXPECT_FALSE(r.finished) << r.err.toStdString();
  const QString all = readLines(logPath(dir)).join('\n');
  EXPECT_TRUE(all.contains("GL platform: EGL surfaceless")) << all.toStdString();
  EXPECT_TRUE(all.contains("GL_RENDERER: ")) << all.toStdString();
  EXPECT_TRUE(all.contains("Created server at working directory:")) << all.toStdString();
}

TEST(EntryPoint, HelpWorksWithoutDisplay)
{
  QTemporaryDir dir;
  ProcessResult r = runBrightfold({ "--help" }, dir.path(), withoutDisplay());
  ASSERT_TRUE(r.finished);
  // If the display were checked before the command line, this run would end with 3 like the cases
  // above.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out.contains("--server"));
}

TEST(EntryPoint, ServerStartLogsGlDriverAndWorkingDirectory)
{
  if (!haveDisplay()) {
    GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }
  QTemporaryDir dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The server runs until stopped; a short time limit ends it after start-up.
  ProcessResult r = runBrightfold({ "--server", "--config", "missing.cfg" }, dir.path(), env, 4000);
  const QStringList lines = readLines(logPath(dir));
  const QString all = lines.join('\n');
  QString vendor, renderer;
  for (const QString& line : lines) {
    const auto m = kLogLine.match(line);
    // Holds the whole start-up log to the format, not just the lines looked for here.
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    const QString msg = m.captured(4);
    // The prefix is 11 characters long and the GL_RENDERER one below 13; mid() skips exactly that
    // many, so a changed prefix needs a changed number. A driver string that is empty fails like a
    // missing line.
    if (msg.startsWith("GL_VENDOR: "))
      vendor = msg.mid(11);
    if (msg.startsWith("GL_RENDERER: "))
      renderer = msg.mid(13);
  }
  EXPECT_FALSE(vendor.isEmpty()) << all.toStdString();
  EXPECT_FALSE(renderer.isEmpty()) << all.toStdString();
  // The temporary directory may be reached through a symbolic link, so the server may report
  // either the resolved path or the one it was given.
  EXPECT_TRUE(all.contains("Created server at working directory:" + QDir(dir.path()).canonicalPath()) ||
              all.contains("Created server at working directory:" + dir.path()))
    << all.toStdString();
}

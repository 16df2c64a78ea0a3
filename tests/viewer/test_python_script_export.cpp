/*
 * Checks the Python replay text that writePythonScript builds from a ViewerState, along with its
 * helpers scriptOutputName and pythonStringBody. Most tests start from one fixed state, change a
 * field or two, and compare either the complete text, a single command line or a fragment. Two
 * tests go further and start the system Python: one parses the script to read its strings back,
 * the other runs it against a recording module. The expected command order, 15 leading commands,
 * then seven per channel, then six for lights, is shared by several tests, so a new command shifts
 * the fixed text, indices and counts together.
 */
#include "viewer/state/PythonScriptExport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

// Returns a fresh copy on each call, so a test can alter its state without touching the others.
// kThreeChannelScript spells out the text for exactly these values; changing one here means
// changing it there, and in the tests that look for values such as FOCALDIST 0.75.
ViewerState
threeChannelState()
{
  ViewerState s;
  s.name = "/data/volumes/cells.ome.tif";
  s.resolution = glm::ivec2(640, 480);
  s.renderIterations = 256;
  s.exposure = 0.75f;
  s.density = 8.5f;
  s.projection = 0;
  s.fovY = 55.0f;
  s.orthoScale = 0.5f;
  s.aperture = 0.0f;
  s.focalDistance = 0.75f;
  s.primaryStepSize = 4.0f;
  s.secondaryStepSize = 1.5f;
  // The y range differs from x and z so that the interleaved order shows: min and max pair up per
  // axis, giving 0, 1, 0.25, 0.75, 0, 1.
  s.clipRegionMin = glm::vec3(0.0f, 0.25f, 0.0f);
  s.clipRegionMax = glm::vec3(1.0f, 0.75f, 1.0f);
  s.scale = glm::vec3(1.0f, 1.0f, 2.5f);
  // The z value has more than six significant digits, so it also exercises rounding: 2.1634555 is
  // written as 2.16346.
  s.eye = glm::vec3(0.5f, 0.5f, 2.1634555f);
  s.target = glm::vec3(0.5f, 0.5f, 0.5f);
  s.up = glm::vec3(0.0f, 1.0f, 0.0f);
  const glm::vec3 colours[3] = { { 1, 0, 1 }, { 1, 1, 1 }, { 0, 1, 1 } };
  // Values vary with the channel index so that swapped channels would show. Channel 2, for
  // example, is disabled and gets specular 0.2, blue emissive 0.5, opacity 0.5 and level 0.5.
  for (int i = 0; i < 3; ++i) {
    ChannelViewerState c;
    c.enabled = (i != 2);
    c.diffuse = colours[i];
    c.specular = glm::vec3(0.1f * static_cast<float>(i));
    c.emissive = glm::vec3(0.0f, 0.0f, 0.25f * static_cast<float>(i));
    c.glossiness = 1.0f;
    c.opacity = 1.0f - 0.25f * static_cast<float>(i);
    c.window = 0.8f;
    c.level = 0.3f + 0.1f * static_cast<float>(i);
    s.channels.push_back(c);
  }
  // The sky light sits at index 0 and the area light at index 1. In the script the area light is
  // still addressed as light 0, and the sky has commands without an index.
  LightViewerState& sky = s.lights[0];
  sky.type = 1;
  sky.topColor = glm::vec3(0.5f);
  // Each sky band has its own intensity, which is multiplied into its colour: top 0.5 * 2 gives 1,
  // middle stays as it is, bottom 0.5 * 0.5 gives 0.25.
  sky.topColorIntensity = 2.0f;
  sky.middleColor = glm::vec3(0.5f, 0.25f, 0.125f);
  sky.middleColorIntensity = 1.0f;
  sky.bottomColor = glm::vec3(0.5f);
  sky.bottomColorIntensity = 0.5f;
  LightViewerState& area = s.lights[1];
  area.type = 0;
  area.distance = 10.0f;
  area.theta = 0.0f;
  area.phi = 1.5707964f;
  area.color = glm::vec3(100.0f);
  area.colorIntensity = 1.0f;
  area.width = 1.0f;
  area.height = 0.5f;
  return s;
}

// Compared character for character, so spacing and the final newline count. The raw string opens
// directly before the import because a line break there would become part of the text. Whole
// floats appear without a decimal point, as 4 for 4.0f, while the last argument of the three MAT
// colour commands reads 1.0 or 0.0; the state holds no fourth colour component.
const char* const kThreeChannelScript = R"PY(import brightfoldclient


def renderfunc(server):
    server.render_frame(
        [
            ("LOAD_OME_TIF", "/data/volumes/cells.ome.tif"),
            ("SET_RESOLUTION", 640, 480),
            ("RENDER_ITERATIONS", 256),
            ("SET_PRIMARY_RAY_STEP_SIZE", 4),
            ("SET_SECONDARY_RAY_STEP_SIZE", 1.5),
            ("SET_VOXEL_SCALE", 1, 1, 2.5),
            ("SET_CLIP_REGION", 0, 1, 0.25, 0.75, 0, 1),
            ("EYE", 0.5, 0.5, 2.16346),
            ("TARGET", 0.5, 0.5, 0.5),
            ("UP", 0, 1, 0),
            ("CAMERA_PROJECTION", 0, 55),
            ("EXPOSURE", 0.75),
            ("DENSITY", 8.5),
            ("APERTURE", 0),
            ("FOCALDIST", 0.75),
            ("ENABLE_CHANNEL", 0, 1),
            ("MAT_DIFFUSE", 0, 1, 0, 1, 1.0),
            ("MAT_SPECULAR", 0, 0, 0, 0, 0.0),
            ("MAT_EMISSIVE", 0, 0, 0, 0, 0.0),
            ("MAT_GLOSSINESS", 0, 1),
            ("MAT_OPACITY", 0, 1),
            ("SET_WINDOW_LEVEL", 0, 0.8, 0.3),
            ("ENABLE_CHANNEL", 1, 1),
            ("MAT_DIFFUSE", 1, 1, 1, 1, 1.0),
            ("MAT_SPECULAR", 1, 0.1, 0.1, 0.1, 0.0),
            ("MAT_EMISSIVE", 1, 0, 0, 0.25, 0.0),
            ("MAT_GLOSSINESS", 1, 1),
            ("MAT_OPACITY", 1, 0.75),
            ("SET_WINDOW_LEVEL", 1, 0.8, 0.4),
            ("ENABLE_CHANNEL", 2, 0),
            ("MAT_DIFFUSE", 2, 0, 1, 1, 1.0),
            ("MAT_SPECULAR", 2, 0.2, 0.2, 0.2, 0.0),
            ("MAT_EMISSIVE", 2, 0, 0, 0.5, 0.0),
            ("MAT_GLOSSINESS", 2, 1),
            ("MAT_OPACITY", 2, 0.5),
            ("SET_WINDOW_LEVEL", 2, 0.8, 0.5),
            ("SKYLIGHT_TOP_COLOR", 1, 1, 1),
            ("SKYLIGHT_MIDDLE_COLOR", 0.5, 0.25, 0.125),
            ("SKYLIGHT_BOTTOM_COLOR", 0.25, 0.25, 0.25),
            ("LIGHT_POS", 0, 10, 0, 1.5708),
            ("LIGHT_COLOR", 0, 100, 100, 100),
            ("LIGHT_SIZE", 0, 1, 0.5),
        ],
        output_name="cells",
    )

brightfoldclient.brightfoldclient(renderfunc=renderfunc)
)PY";

// The script ends with a line feed, so the last element of the list is an empty string.
QStringList
lines(const QString& script)
{
  return script.split('\n');
}

// The command line that starts with `prefix` (after the indentation), or an empty string.
QString
lineStartingWith(const QString& script, const QString& prefix)
{
  // The first match wins. Commands that repeat per channel therefore need the channel number in
  // the prefix, as in ENABLE_CHANNEL followed by 2.
  for (const QString& line : lines(script)) {
    if (line.startsWith("            " + prefix)) {
      return line;
    }
  }
  return QString();
}

// Parses the script with Debian's Python and prints the two string literals it hands the
// client: the path of the load command and the output name.
struct PythonParse
{
  // Stays false when the temporary directory or file could not be made, or when Python did not
  // finish in time. Check it before trusting the other fields.
  bool ran = false;
  int exitCode = -1;
  QString out;
  QString err;
};

// Writes the script to a temporary file and walks its syntax tree without executing it, so even
// odd path text cannot run. The directory object must outlive the Python process, since its
// destructor deletes the file.
PythonParse
parseWithPython(const QString& script)
{
  QTemporaryDir dir;
  PythonParse result;
  if (!dir.isValid()) {
    return result;
  }
  const QString path = dir.filePath("replay.py");
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) {
    return result;
  }
  f.write(script.toUtf8());
  // Closing flushes the buffered text to disk; Python opens the file by name and could otherwise
  // read a truncated script.
  f.close();
  // json.dumps escapes non-ASCII characters by default, so the output does not depend on the
  // encoding Python picks for stdout.
  const char* program = R"PY(
import ast, json, sys
tree = ast.parse(open(sys.argv[1], encoding="utf-8").read())
call = next(n for n in ast.walk(tree) if isinstance(n, ast.Call)
            and getattr(n.func, "attr", "") == "render_frame")
load = call.args[0].elts[0]
name = next(k.value for k in call.keywords if k.arg == "output_name")
sys.stdout.write(json.dumps([ast.literal_eval(load.elts[1]), ast.literal_eval(name)]))
)PY";
  QProcess python;
  // With -c, the first argument after the program text is sys.argv[1], here the script path.
  python.start("/usr/bin/python3", { "-c", program, path });
  result.ran = python.waitForFinished(20000);
  result.exitCode = python.exitCode();
  result.out = QString::fromUtf8(python.readAllStandardOutput());
  result.err = QString::fromUtf8(python.readAllStandardError());
  return result;
}

} // namespace

TEST(PythonScriptExport, ThreeChannelStateGivesTheWholeScript)
{
  EXPECT_EQ(writePythonScript(threeChannelState()).toStdString(), std::string(kThreeChannelScript));
}

TEST(PythonScriptExport, ChannelLinesComeInGroupsOfSeven)
{
  const QStringList l = lines(writePythonScript(threeChannelState()));
  // This overload of indexOf matches against the complete line, hence the trailing wildcard.
  const int first = l.indexOf(QRegularExpression(R"(^ {12}\("ENABLE_CHANNEL", 0, .*)"));
  // indexOf gives -1 when nothing matches, and the index arithmetic below would then go out of
  // range.
  ASSERT_GE(first, 0);
  const char* const order[] = { "ENABLE_CHANNEL", "MAT_DIFFUSE", "MAT_SPECULAR",    "MAT_EMISSIVE",
                                "MAT_GLOSSINESS", "MAT_OPACITY", "SET_WINDOW_LEVEL" };
  for (int channel = 0; channel < 3; ++channel) {
    for (int k = 0; k < 7; ++k) {
      const QString expected = QString("            (\"%1\", %2, ").arg(order[k]).arg(channel);
      // Line k of a channel's group lies at first + 7 * channel + k; the last one, channel 2 with
      // k = 6, is first + 20.
      EXPECT_TRUE(l.at(first + 7 * channel + k).startsWith(expected))
        << l.at(first + 7 * channel + k).toStdString();
    }
  }
  // The line after the 21 channel lines must already belong to the sky light, so no channel has an
  // eighth line.
  EXPECT_TRUE(l.at(first + 21).startsWith("            (\"SKYLIGHT_TOP_COLOR\""));
}

TEST(PythonScriptExport, NoChannelRecordsGiveNoChannelLines)
{
  ViewerState s = threeChannelState();
  s.channels.clear();
  const QString script = writePythonScript(s);
  EXPECT_FALSE(script.contains("ENABLE_CHANNEL"));
  EXPECT_FALSE(script.contains("MAT_"));
  // With the channels gone, the last camera line and the first light line must be direct
  // neighbours, without a blank line between them.
  EXPECT_TRUE(script.contains("            (\"FOCALDIST\", 0.75),\n"
                              "            (\"SKYLIGHT_TOP_COLOR\", 1, 1, 1),\n"));
}

// One row of the table: a change to the fixed state and the single line it should produce. The
// label becomes part of the test name, so it must be unique and made of letters and digits.
struct LineCase
{
  const char* label;
  std::function<void(ViewerState&)> change;
  const char* prefix;   // command name with its opening quote and parenthesis
  const char* expected; // the whole line, indentation included
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LineCase. Without it, failures would show the parameter as raw bytes.
void
PrintTo(const LineCase& c, std::ostream* os)
{
  *os << c.label;
}

class PythonScriptLine : public ::testing::TestWithParam<LineCase>
{};

// A missing line comes back as an empty string, so the comparison fails and shows the expected
// text.
TEST_P(PythonScriptLine, Case)
{
  ViewerState s = threeChannelState();
  GetParam().change(s);
  EXPECT_EQ(lineStartingWith(writePythonScript(s), GetParam().prefix).toStdString(),
            std::string(GetParam().expected));
}

// The rows set the fields they depend on, even where the fixed state already holds the same value,
// so they keep their meaning if that state changes.
const LineCase kLineCases[] = {
  { "PerspectiveWritesFieldOfView",
    [](ViewerState& s) {
      s.projection = 0;
      s.fovY = 55.0f;
      s.orthoScale = 0.5f;
    },
    "(\"CAMERA_PROJECTION\"",
    "            (\"CAMERA_PROJECTION\", 0, 55)," },
  { "OrthographicWritesOrthoScale",
    [](ViewerState& s) {
      // Both 55 and 0.5 are set, so writing the field of view in orthographic mode would be
      // noticed.
      s.projection = 1;
      s.fovY = 55.0f;
      s.orthoScale = 0.5f;
    },
    "(\"CAMERA_PROJECTION\"",
    "            (\"CAMERA_PROJECTION\", 1, 0.5)," },
  { "SkyColourIsScaledByItsIntensity",
    [](ViewerState& s) {
      s.lights[0].topColor = glm::vec3(0.5f);
      s.lights[0].topColorIntensity = 2.0f;
    },
    "(\"SKYLIGHT_TOP_COLOR\"",
    "            (\"SKYLIGHT_TOP_COLOR\", 1, 1, 1)," },
  { "ProductsAreSinglePrecision",
    // Products whose six-digit form differs between float and double arithmetic
    // (in double they would read 0.0925119 and 3.24022).
    [](ViewerState& s) {
      s.lights[1].color = glm::vec3(0.0132159926f, 0.462889284f, 1.0f);
      s.lights[1].colorIntensity = 7.0f;
    },
    "(\"LIGHT_COLOR\"",
    "            (\"LIGHT_COLOR\", 0, 0.092512, 3.24023, 7)," },
  { "DisabledChannelWritesZero",
    [](ViewerState& s) { s.channels[2].enabled = false; },
    "(\"ENABLE_CHANNEL\", 2",
    "            (\"ENABLE_CHANNEL\", 2, 0)," },
  { "EnabledChannelWritesOne",
    [](ViewerState& s) { s.channels[2].enabled = true; },
    "(\"ENABLE_CHANNEL\", 2",
    "            (\"ENABLE_CHANNEL\", 2, 1)," },
  { "SixSignificantDigits",
    [](ViewerState& s) { s.density = 123.456789f; },
    "(\"DENSITY\"",
    "            (\"DENSITY\", 123.457)," },
  { "TinyValuesUseExponentForm",
    [](ViewerState& s) { s.aperture = 1e-7f; },
    "(\"APERTURE\"",
    "            (\"APERTURE\", 1e-07)," },
  { "NonFiniteValuesStayValidPython",
    [](ViewerState& s) {
      // A bare nan or inf is an undefined name in Python, so these values have to be written as
      // float calls around a string.
      s.eye = glm::vec3(std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity());
    },
    "(\"EYE\"",
    R"(            ("EYE", float("nan"), float("inf"), float("-inf")),)" },
  { "PathIsWrittenUnchanged",
    [](ViewerState& s) { s.name = "/any/where/cells.ome.tif"; },
    "(\"LOAD_OME_TIF\"",
    "            (\"LOAD_OME_TIF\", \"/any/where/cells.ome.tif\")," },
  { "PercentSignsAreCopiedLiterally",
    [](ViewerState& s) { s.name = "/d/%2 %1.tif"; },
    "(\"LOAD_OME_TIF\"",
    "            (\"LOAD_OME_TIF\", \"/d/%2 %1.tif\")," },
};

INSTANTIATE_TEST_SUITE_P(Lines,
                         PythonScriptLine,
                         ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.label; });

// Dots in directory names do not count: /data/a.b/cells.ome.tif gives cells. Cutting at the last
// dot instead would give cells.ome.
TEST(PythonScriptExport, OutputNameIsTheFileNameUpToItsFirstDot)
{
  const std::pair<const char*, const char*> cases[] = {
    { "cells.ome.tif", "cells" },
    { "/data/a.b/cells.ome.tif", "cells" },
    { "relative/dir/embryo_t1.tiff", "embryo_t1" },
    { "/data/noext", "noext" },
    { "", "" },
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(scriptOutputName(path).toStdString(), std::string(expected)) << path;
  }
  ViewerState s = threeChannelState();
  s.name = "/elsewhere/cells.ome.tif";
  EXPECT_TRUE(writePythonScript(s).contains("\n        output_name=\"cells\",\n"));
}

TEST(PythonScriptExport, TextHasLineFeedsOnlyAndNoCameraLineForAnUnsetVector)
{
  ViewerState s = threeChannelState();
  // An unset vector drops its own command and leaves the others, so EYE must still be there.
  s.up.reset();
  const QString script = writePythonScript(s);
  EXPECT_FALSE(script.contains('\r'));
  EXPECT_TRUE(script.endsWith("renderfunc=renderfunc)\n"));
  EXPECT_TRUE(script.contains("(\"EYE\""));
  EXPECT_FALSE(script.contains("(\"UP\""));
}

TEST(PythonScriptExport, AwkwardPathsGiveValidPythonNamingTheSamePath)
{
  // The paths cover quotes and inner backslashes, a final backslash that would swallow the closing
  // quote, text that would end the literal and the tuple early, control characters, and non-ASCII
  // text including U+2028 and a character stored as a surrogate pair. In the last one, the
  // character after a hex escape must not be a hex digit, or C++ would take it into the escape.
  const char* const paths[] = {
    R"(/data/say "hi"\back\slash.ome.tif)",
    R"(/data/end with backslash\)",
    "/data/\"),\n__import__('os').system('false')#.tif",
    "/data/tab\there\x01\x7f.tif",
    "/data/\xc3\xbcml\xc3\xa4ut \xe2\x80\xa8 line sep \xf0\x9f\x94\xac.tif",
  };
  for (const char* p : paths) {
    const QString path = QString::fromUtf8(p);
    // Names the path in failure messages, since all rows share the assertions below.
    SCOPED_TRACE(path.toStdString());
    ViewerState s = threeChannelState();
    s.name = path;
    const PythonParse parsed = parseWithPython(writePythonScript(s));
    ASSERT_TRUE(parsed.ran);
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err.toStdString();
    // Python hands the two strings back as JSON, which carries any character.
    const QJsonArray out = QJsonDocument::fromJson(parsed.out.toUtf8()).array();
    ASSERT_EQ(out.size(), 2) << parsed.out.toStdString();
    EXPECT_EQ(out.at(0).toString(), path);
    // The output name is cut from the same path, so it can carry the same awkward characters and
    // needs the same escaping.
    EXPECT_EQ(out.at(1).toString(), scriptOutputName(path));
  }
}

// The expected values are the text between the quotes, without the quotes themselves. Raw strings
// keep the backslashes literal, so a line feed is expected as a backslash followed by n.
TEST(PythonScriptExport, StringBodyEscapesWhatWouldEndTheLiteral)
{
  EXPECT_EQ(pythonStringBody(R"(a"b\c)"), QString(R"(a\"b\\c)"));
  EXPECT_EQ(pythonStringBody("x\ny\rz\t"), QString(R"(x\ny\rz\t)"));
  // Built from a QChar because a C string would end at the null character and test an empty input.
  EXPECT_EQ(pythonStringBody(QString(QChar(0))), QString(R"(\x00)"));
  // A lone surrogate has no UTF-8 form, so toUtf8 would replace it; as an ASCII escape it survives
  // being written to a file.
  EXPECT_EQ(pythonStringBody(QString(QChar(0xD800))), QString(R"(\ud800)")); // lone surrogate
  // Printable non-ASCII characters pass through unescaped.
  EXPECT_EQ(pythonStringBody(QString::fromUtf8("\xc3\xa9")), QString::fromUtf8("\xc3\xa9"));
}

TEST(PythonScriptExport, ScriptRunsAgainstAClientStandIn)
{
  // A stand-in for the client module records what the script asks for, so this checks
  // that the text runs, not only that it parses.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The file name must match the module that the script imports.
  QFile module(dir.filePath("brightfoldclient.py"));
  ASSERT_TRUE(module.open(QIODevice::WriteOnly));
  // Non-finite floats are turned into their repr text first, because json.dumps would write
  // Infinity or NaN, which is not valid JSON and which QJsonDocument rejects.
  module.write(R"PY(
import json, math, sys

def _plain(v):
    return repr(v) if isinstance(v, float) and not math.isfinite(v) else v

class _Server:
    def render_frame(self, commands, output_name=None):
        commands = [[_plain(v) for v in c] for c in commands]
        sys.stdout.write(json.dumps({"commands": commands, "output_name": output_name}))

def brightfoldclient(renderfunc=None):
    renderfunc(_Server())
)PY");
  module.close();
  QFile script(dir.filePath("replay.py"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  ViewerState s = threeChannelState();
  s.aperture = std::numeric_limits<float>::infinity();
  script.write(writePythonScript(s).toUtf8());
  script.close();

  QProcess python;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PYTHONPATH", dir.path());
  python.setProcessEnvironment(env);
  python.start("/usr/bin/python3", { script.fileName() });
  ASSERT_TRUE(python.waitForFinished(20000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  const QJsonObject run = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
  EXPECT_EQ(run["output_name"].toString(), QString("cells"));
  const QJsonArray commands = run["commands"].toArray();
  // 15 leading commands, 7 for each of 3 channels and 6 for the lights make 42, so the valid
  // indices are 0 to 41.
  ASSERT_EQ(commands.size(), 15 + 21 + 6);
  EXPECT_EQ(commands.at(0).toArray(), (QJsonArray{ "LOAD_OME_TIF", "/data/volumes/cells.ome.tif" }));
  // Channel 0 starts at index 15 and MAT_SPECULAR is third in its group, hence 17.
  EXPECT_EQ(commands.at(17).toArray(), (QJsonArray{ "MAT_SPECULAR", 0, 0, 0, 0, 0.0 }));
  EXPECT_EQ(commands.at(41).toArray(), (QJsonArray{ "LIGHT_SIZE", 0, 1, 0.5 }));
  EXPECT_EQ(commands.at(13).toArray(), (QJsonArray{ "APERTURE", "inf" })); // float("inf") ran
}

/*
 * Checks how a ViewerState is written to JSON and read back. Round trips pass through the text
 * form and compare the whole record; a further test fixes the exact key set and value types of the
 * output. The table of read cases applies small documents to an already filled record and compares
 * it with a copy taken before, which separates values that were kept from values that were reset.
 * The remaining tests cover fresh records, version numbers, unparsable input and the log message
 * for a wrong type.
 */
#include "viewer/state/ViewerState.h"

#include "support/LogCapture.h"
#include "support/ViewerStateExpect.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

namespace {

using namespace viewerstate_expect;

// Every field distinct from its default and from the others, with values whose decimal
// form needs all nine significant digits of a float, a subnormal and FLT_MAX. (Not -0:
// Qt keeps whole numbers as integers, so -0 comes back as the equal value 0.)
ViewerState
fullState()
{
  ViewerState s;
  s.name = QString::fromUtf8("/data/ümlaut dir/cells \"x\".ome.tif");
  s.resolution = glm::ivec2(1023, 769);
  s.renderIterations = 137;
  s.exposure = 1.0f / 3.0f;
  // One float step above 8.5: between 8 and 16 neighbouring floats lie FLT_EPSILON * 8 apart.
  // Writing too few digits would bring back plain 8.5.
  s.density = 8.5f + FLT_EPSILON * 8.0f;
  s.projection = 1;
  s.fovY = 41.123457f;
  s.orthoScale = 0.1f;
  s.aperture = 0.012345679f;
  s.focalDistance = 2.7182817f;
  s.primaryStepSize = 0.7f;
  s.secondaryStepSize = 3.1415927f;
  s.clipRegionMax = glm::vec3(0.9f, 0.8f, 0.7f);
  s.clipRegionMin = glm::vec3(0.11f, 0.22f, 0.33f);
  s.scale = glm::vec3(0.065f, 0.065f, 0.29f);
  s.eye = glm::vec3(0.5f, -0.25f, 2.1634555f);
  // The y value lies just below 0.5 and would become 0.5 if it were rounded to fewer digits.
  s.target = glm::vec3(0.5f, 0.499999970f, 1e-30f);
  // The x value is the negative subnormal of largest magnitude, y the float just below 1, and z
  // the smallest positive float. A reader that flushes subnormals to zero fails on x and z.
  s.up = glm::vec3(-1.1754942e-38f, 0.99999994f, std::numeric_limits<float>::denorm_min());
  for (int i = 0; i < 3; ++i) {
    ChannelViewerState c;
    const float k = static_cast<float>(i + 1);
    // Only the middle channel is off, so the switch differs from its default in one place and a
    // shift by one channel is noticed.
    c.enabled = (i != 1);
    c.window = 0.3f * k;
    c.level = 0.61f / k;
    c.opacity = 0.77f / k;
    c.glossiness = 12.5f * k;
    c.diffuse = glm::vec3(0.1f, 0.2f, 0.3f) * k;
    c.specular = glm::vec3(0.4f, 0.05f, 0.06f) * k;
    c.emissive = glm::vec3(0.07f, 0.08f, 0.09f) * k;
    s.channels.push_back(c);
  }
  for (int i = 0; i < 2; ++i) {
    LightViewerState& l = s.lights[static_cast<size_t>(i)];
    const float k = static_cast<float>(i + 2);
    // Gives entry 0 type 1 and entry 1 type 0.
    l.type = 1 - i;
    l.theta = 0.3f * k;
    l.phi = 1.5707964f / k;
    l.colorIntensity = 1.1f * k;
    l.color = glm::vec3(0.9f, 0.8f, 0.7f) * k;
    l.topColor = glm::vec3(0.6f, 0.5f, 0.4f) * k;
    l.middleColor = glm::vec3(0.3f, 0.2f, 0.1f) * k;
    l.bottomColor = glm::vec3(0.01f, 0.02f, 0.03f) * k;
    l.topColorIntensity = 1.2f * k;
    l.middleColorIntensity = 1.3f * k;
    l.bottomColorIntensity = 1.4f * k;
    l.width = 0.15f * k;
    l.height = 0.25f * k;
    // Divided, unlike most fields above: multiplying FLT_MAX by 2 or 3 would overflow to infinity,
    // which JSON has no number for.
    l.distance = FLT_MAX / k;
  }
  return s;
}

// Through the file's text form, as saving and opening a file do.
ViewerState
readBack(const QJsonDocument& doc)
{
  // Printing and parsing matters here. Reading the document object directly would skip the
  // conversion to decimal digits, which is where precision can be lost.
  const QJsonDocument parsed = QJsonDocument::fromJson(doc.toJson(QJsonDocument::Indented));
  // Starts from a default record, so a key that was not written or not read shows up as a default
  // value in the comparison.
  ViewerState out;
  readViewerStateJson(parsed, out);
  return out;
}

QJsonDocument
parse(const char* text)
{
  // Text that does not parse yields a null document rather than an error, and the tests on broken
  // input rely on that.
  return QJsonDocument::fromJson(QByteArray(text));
}

} // namespace

TEST(ViewerStateJson, RoundTripRestoresEveryFieldBitExactly)
{
  const ViewerState in = fullState();
  // Works as a check of each field because fullState avoids the defaults; a field missing on
  // either side cannot come back right.
  expectSameState(readBack(writeViewerStateJson(in)), in);
}

TEST(ViewerStateJson, DefaultRecordRoundTripsAndLeavesCameraVectorsUnset)
{
  const ViewerState in;
  const ViewerState out = readBack(writeViewerStateJson(in));
  expectSameState(out, in);
  // An unset vector must stay unset and not turn into a zero vector, since applying treats a set
  // eye as a position to use.
  EXPECT_FALSE(out.eye.has_value());
}

TEST(ViewerStateJson, WritesEveryKeyWithItsType)
{
  const QJsonObject j = writeViewerStateJson(fullState()).object();
  // QJsonObject returns its keys sorted, so the expected lists are alphabetical and not in writing
  // order. Comparing whole lists catches extra keys as well as missing ones.
  EXPECT_EQ(j.keys(),
            (QStringList{ "camera",
                          "channels",
                          "clipRegion",
                          "density",
                          "lights",
                          "name",
                          "pathTracer",
                          "renderIterations",
                          "resolution",
                          "scale",
                          "version" }));
  EXPECT_EQ(j["version"].toArray(), (QJsonArray{ 1, 0, 0 }));
  EXPECT_TRUE(j["name"].isString());
  EXPECT_EQ(j["resolution"].toArray(), (QJsonArray{ 1023, 769 }));
  EXPECT_EQ(j["renderIterations"].toDouble(), 137.0);

  const QJsonObject cam = j["camera"].toObject();
  EXPECT_EQ(
    cam.keys(),
    (QStringList{
      "aperture", "exposure", "eye", "focalDistance", "fovY", "orthoScale", "projection", "target", "up" }));
  EXPECT_EQ(cam["projection"].toDouble(), 1.0);
  EXPECT_EQ(j["pathTracer"].toObject().keys(), (QStringList{ "primaryStepSize", "secondaryStepSize" }));

  const QJsonArray clip = j["clipRegion"].toArray();
  ASSERT_EQ(clip.size(), 3);
  // The file holds the float widened to double, which is not the double 0.22; the expected value
  // therefore takes the same route through float.
  EXPECT_EQ(clip[1].toArray()[0].toDouble(), static_cast<double>(0.22f)); // y minimum first
  EXPECT_EQ(clip[1].toArray()[1].toDouble(), static_cast<double>(0.8f));

  const QJsonArray channels = j["channels"].toArray();
  ASSERT_EQ(channels.size(), 3);
  EXPECT_EQ(channels[0].toObject().keys(),
            (QStringList{ "diffuseColor",
                          "emissiveColor",
                          "enabled",
                          "glossiness",
                          "level",
                          "opacity",
                          "specularColor",
                          "window" }));
  // Channel 1 is the disabled one, so this also shows that false is written as a boolean and not
  // as 0.
  EXPECT_TRUE(channels[1].toObject()["enabled"].isBool());

  const QJsonArray lights = j["lights"].toArray();
  ASSERT_EQ(lights.size(), 2);
  EXPECT_EQ(lights[0].toObject().keys(),
            (QStringList{ "bottomColor",
                          "bottomColorIntensity",
                          "color",
                          "colorIntensity",
                          "distance",
                          "height",
                          "middleColor",
                          "middleColorIntensity",
                          "phi",
                          "theta",
                          "topColor",
                          "topColorIntensity",
                          "type",
                          "width" }));
  EXPECT_EQ(lights[0].toObject()["type"].toDouble(), 1.0); // entry 0 first
}

namespace {

// A record whose values all differ from the defaults, so that "kept" and "reset to a
// default" are told apart.
ViewerState
preparedState()
{
  ViewerState s = fullState();
  // Two default records follow the three filled ones. With five in place, a shorter channel array
  // in a document has to shrink the list.
  s.channels.resize(5);
  return s;
}

struct ReadCase
{
  // Doubles as the test's name, so it must be unique and consist of characters that are valid in
  // one.
  const char* label;
  const char* json;
  // Receives the record after reading and the copy from before, so a row can demand that a value
  // was kept without repeating it.
  std::function<void(const ViewerState& read, const ViewerState& before)> check;
};

// GoogleTest finds this through the namespace of ReadCase and prints the label; without it a
// failing parameter would be shown as raw bytes.
void
PrintTo(const ReadCase& c, std::ostream* os)
{
  *os << c.label;
}

} // namespace

// Holds no state of its own; it exists to bind the parameter type to the tests below.
class ViewerStateJsonRead : public ::testing::TestWithParam<ReadCase>
{};

TEST_P(ViewerStateJsonRead, Case)
{
  // Both records start equal, and only s is read into, so each difference the check sees was
  // caused by the document.
  const ViewerState before = preparedState();
  ViewerState s = before;
  readViewerStateJson(parse(GetParam().json), s);
  GetParam().check(s, before);
}

// The rows fix the merge rule: a key that is absent or has the wrong type leaves the record's
// value alone, and a bad value does not stop the rest from being read. The channel list takes the
// length of the array in the file, while the lights stay at two. The name is an exception, since a
// wrong type empties it.
const ReadCase kReadCases[] = {
  { "ThreeChannelObjectsGiveExactlyThreeRecords",
    R"({"channels": [{"window": 0.25}, {"enabled": false}, {"diffuseColor": [1, 0, 0]}]})",
    [](const ViewerState& s, const ViewerState&) {
      // The size check comes first because the lines after it index the list; on failure it leaves
      // this lambda, which has to return void for that.
      ASSERT_EQ(s.channels.size(), 3u);
      EXPECT_EQ(s.channels[0].window, 0.25f);
      EXPECT_FALSE(s.channels[1].enabled);
      EXPECT_EQ(s.channels[2].diffuse, glm::vec3(1, 0, 0));
    } },
  { "EmptyChannelsArrayEmptiesTheRecords",
    R"({"channels": []})",
    [](const ViewerState& s, const ViewerState&) { EXPECT_TRUE(s.channels.empty()); } },
  { "NonObjectChannelElementStillCountsAsAChannel",
    R"({"channels": [3, {"level": 0.125}]})",
    [](const ViewerState& s, const ViewerState& before) {
      // The number 3 takes position 0 and leaves that channel as it was, so the object after it is
      // read into channel 1 and not moved forward.
      ASSERT_EQ(s.channels.size(), 2u);
      expectSameChannel(s.channels[0], before.channels[0]);
      EXPECT_EQ(s.channels[1].level, 0.125f);
    } },
  // A channel object keeps, for every key it lacks, what the record held for the same
  // channel: a hand-written file that sets only a window keeps the channel's colours.
  { "ChannelWithOnlyWindowKeepsTheRecordsChannel",
    R"({"channels": [{"window": 0.3}]})",
    [](const ViewerState& s, const ViewerState& before) {
      // The list shrinks from five to one, yet the remaining channel keeps all values but its
      // window.
      ASSERT_EQ(s.channels.size(), 1u);
      ChannelViewerState expected = before.channels[0];
      expected.window = 0.3f;
      expectSameChannel(s.channels[0], expected);
    } },
  { "ChannelsBeyondTheRecordsTakeTheChannelDefaults",
    R"({"channels": [{}, {}, {}, {}, {}, {"window": 0.3}]})",
    [](const ViewerState& s, const ViewerState& before) {
      // Five empty objects match the five existing records; the sixth has none to fall back on and
      // starts from the defaults.
      ASSERT_EQ(s.channels.size(), 6u);
      ASSERT_EQ(before.channels.size(), 5u);
      const ChannelViewerState& c = s.channels[5];
      EXPECT_EQ(c.window, 0.3f);
      EXPECT_TRUE(c.enabled);
      EXPECT_EQ(c.level, 0.5f);
      EXPECT_EQ(c.opacity, 1.0f);
      EXPECT_EQ(c.glossiness, 0.0f);
      EXPECT_EQ(c.diffuse, glm::vec3(0.5f));
      // Not taken from the record's earlier channels or the previous element.
      EXPECT_EQ(c.specular, glm::vec3(0.0f));
      EXPECT_EQ(c.emissive, glm::vec3(0.0f));
    } },
  { "SpecularAndEmissiveDoNotLeakFromThePreviousChannel",
    R"({"channels": [{"specularColor": [1, 1, 1], "emissiveColor": [1, 0, 1]}, {}]})",
    [](const ViewerState& s, const ViewerState& before) {
      ASSERT_EQ(s.channels.size(), 2u);
      EXPECT_EQ(s.channels[0].specular, glm::vec3(1.0f));
      // Element 1 is empty, so it must show the record's own colour (0.8, 0.1, 0.12) and not the
      // white that was just read for element 0.
      EXPECT_EQ(s.channels[1].specular, before.channels[1].specular);
      EXPECT_EQ(s.channels[1].emissive, before.channels[1].emissive);
    } },
  { "OneLightObjectChangesEntryZeroOnly",
    R"({"lights": [{"theta": 0.5, "colorIntensity": 3}]})",
    [](const ViewerState& s, const ViewerState& before) {
      EXPECT_EQ(s.lights[0].theta, 0.5f);
      EXPECT_EQ(s.lights[0].colorIntensity, 3.0f);
      EXPECT_EQ(s.lights[0].phi, before.lights[0].phi); // keys it lacks are kept
      expectSameLight(s.lights[1], before.lights[1]);
    } },
  { "ThirdLightObjectIsIgnored",
    R"({"lights": [{"type": 1}, {"distance": 7, "width": 2}, {"distance": 99, "type": 5}]})",
    [](const ViewerState& s, const ViewerState&) {
      // The third object carries values that appear nowhere else, 99 and 5, so they would be
      // visible if it overwrote an entry.
      EXPECT_EQ(s.lights[0].type, 1);
      EXPECT_EQ(s.lights[1].distance, 7.0f);
      EXPECT_EQ(s.lights[1].width, 2.0f);
    } },
  { "NonObjectLightElementIsSkipped",
    R"({"lights": ["sky", {"height": 4}]})",
    [](const ViewerState& s, const ViewerState& before) {
      // The string uses up position 0, so the height lands in entry 1.
      expectSameLight(s.lights[0], before.lights[0]);
      EXPECT_EQ(s.lights[1].height, 4.0f);
    } },
  { "ClipRegionAsObjectKeepsTheRegion",
    R"({"clipRegion": {"x": [0.2, 0.4]}})",
    [](const ViewerState& s, const ViewerState& before) {
      // The region is expected as an array with one pair per axis; an object with named axes is
      // not read even partly.
      expectSameVec3(s.clipRegionMin, before.clipRegionMin, "min");
      expectSameVec3(s.clipRegionMax, before.clipRegionMax, "max");
    } },
  { "ClipRegionPairsAreMinimumThenMaximumPerAxis",
    R"({"clipRegion": [[0.1, 0.9], [0.2], "z"]})",
    [](const ViewerState& s, const ViewerState& before) {
      // Each axis is read separately: x has both ends, y only a minimum and so keeps its maximum,
      // and the string for z keeps both.
      EXPECT_EQ(s.clipRegionMin, glm::vec3(0.1f, 0.2f, before.clipRegionMin.z));
      EXPECT_EQ(s.clipRegionMax, glm::vec3(0.9f, before.clipRegionMax.y, before.clipRegionMax.z));
    } },
  { "RenderIterationsAsStringKeepsTheValue",
    R"({"renderIterations": "500", "density": 3})",
    [](const ViewerState& s, const ViewerState& before) {
      EXPECT_EQ(s.renderIterations, before.renderIterations);
      EXPECT_EQ(s.density, 3.0f); // the rest of the document is still read
    } },
  { "IntegersMustBeWholeAndInRange",
    R"({"renderIterations": 2.5, "resolution": [1e12, 480], "camera": {"projection": -3e9}})",
    [](const ViewerState& s, const ViewerState& before) {
      // 2.5 is not whole, 1e12 is too large for a 32-bit integer and -3e9 too small. Refusal is
      // per element: the resolution becomes 1023 x 480.
      EXPECT_EQ(s.renderIterations, before.renderIterations);
      EXPECT_EQ(s.resolution, glm::ivec2(before.resolution.x, 480));
      EXPECT_EQ(s.projection, before.projection);
    } },
  { "NumbersBeyondSinglePrecisionKeepTheValue",
    R"({"density": 1e39, "scale": [-1e300, 2, 1e-50]})",
    [](const ViewerState& s, const ViewerState& before) {
      // 1e39 exceeds the largest float, about 3.4e38, so the old density stays instead of becoming
      // infinity.
      EXPECT_EQ(s.density, before.density);
      EXPECT_EQ(s.scale.x, before.scale.x);
      EXPECT_EQ(s.scale.y, 2.0f);
      EXPECT_EQ(s.scale.z, 0.0f); // underflow is a representable value, not an error
    } },
  { "ShortArrayKeepsItsMissingPositions",
    R"({"scale": [2], "resolution": [640]})",
    [](const ViewerState& s, const ViewerState& before) {
      // The scale becomes (2, 0.065, 0.29) and the resolution 640 x 769, with the missing
      // positions filled from the record.
      EXPECT_EQ(s.scale, glm::vec3(2.0f, before.scale.y, before.scale.z));
      EXPECT_EQ(s.resolution, glm::ivec2(640, before.resolution.y));
    } },
  { "WrongTypeInsideAnArrayKeepsThatPosition",
    R"({"scale": [2, "3", null]})",
    [](const ViewerState& s, const ViewerState& before) {
      EXPECT_EQ(s.scale, glm::vec3(2.0f, before.scale.y, before.scale.z));
    } },
  { "NameOfWrongTypeBecomesEmpty",
    R"({"name": 12})",
    [](const ViewerState& s, const ViewerState&) { EXPECT_TRUE(s.name.isEmpty()); } },
  { "MissingNameKeepsTheName",
    R"({"density": 1})",
    [](const ViewerState& s, const ViewerState& before) { EXPECT_EQ(s.name, before.name); } },
  { "CameraReadsEveryKey",
    R"({"camera": {"eye": [1, 2, 3], "target": [4, 5, 6], "up": [0, 0, 1], "projection": 1,
                   "fovY": 30, "orthoScale": 2, "exposure": 0.5, "aperture": 0.25, "focalDistance": 9}})",
    [](const ViewerState& s, const ViewerState&) {
      // Comparing an optional with a vector is false when the optional is empty, so this checks
      // presence and value at once.
      EXPECT_EQ(s.eye, glm::vec3(1, 2, 3));
      EXPECT_EQ(s.target, glm::vec3(4, 5, 6));
      EXPECT_EQ(s.up, glm::vec3(0, 0, 1));
      EXPECT_EQ(s.projection, 1);
      EXPECT_EQ(s.fovY, 30.0f);
      EXPECT_EQ(s.orthoScale, 2.0f);
      EXPECT_EQ(s.exposure, 0.5f);
      EXPECT_EQ(s.aperture, 0.25f);
      EXPECT_EQ(s.focalDistance, 9.0f);
    } },
  { "CameraWithoutVectorsKeepsTheRecordsVectors",
    R"({"camera": {"fovY": 30}})",
    [](const ViewerState& s, const ViewerState& before) {
      expectSameOptionalVec3(s.eye, before.eye, "eye");
      expectSameOptionalVec3(s.target, before.target, "target");
      expectSameOptionalVec3(s.up, before.up, "up");
    } },
  { "PathTracerAsArrayIsIgnored",
    R"({"pathTracer": [1, 2], "camera": 5})",
    [](const ViewerState& s, const ViewerState& before) {
      // Here both sections have the wrong type, an array and a number, and each is passed over
      // without touching its fields.
      EXPECT_EQ(s.primaryStepSize, before.primaryStepSize);
      EXPECT_EQ(s.fovY, before.fovY);
    } },
};

// Makes one test per row and names it by its label, so a single document can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Documents,
                         ViewerStateJsonRead,
                         ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.label; });

TEST(ViewerStateJson, CameraWithoutVectorsLeavesAFreshRecordUnset)
{
  // Unlike the table's cases this starts from an empty record, where a missing vector has no
  // earlier value to keep and must remain unset.
  ViewerState s;
  readViewerStateJson(parse(R"({"camera": {"eye": [1, 2, 3]}})"), s);
  EXPECT_EQ(s.eye, glm::vec3(1, 2, 3));
  EXPECT_FALSE(s.target.has_value());
  EXPECT_FALSE(s.up.has_value());
}

TEST(ViewerStateJson, VersionIsNotChecked)
{
  const char* const documents[] = {
    R"({"version": [1, 0, 0], "name": "a.tif", "density": 2})",
    R"({"version": [2, 0, 0], "name": "a.tif", "density": 2})",
    R"({"name": "a.tif", "density": 2})",
    R"({"version": "x", "name": "a.tif", "density": 2})",
  };
  // The first document, with the version that writing produces, sets the standard; a higher, a
  // missing and a malformed version must all give the same record.
  ViewerState reference;
  readViewerStateJson(parse(documents[0]), reference);
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    ViewerState s;
    readViewerStateJson(parse(text), s);
    expectSameState(s, reference);
  }
}

TEST(ViewerStateJson, DocumentThatIsNoObjectGivesTheDefaults)
{
  // The first is valid JSON but an array; the others are empty, cut off or not JSON at all. Each
  // must leave the fresh record unchanged.
  const char* const documents[] = { "[1, 2, 3]", "", "{\"name\": ", "not json" };
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    ViewerState s;
    readViewerStateJson(parse(text), s);
    expectSameState(s, ViewerState());
    EXPECT_TRUE(s.name.isEmpty());
  }
}

TEST(ViewerStateJson, WrongTypeIsLoggedWithKeyAndValue)
{
  // Created before reading, so that it is in place when the message is logged.
  LogCapture log;
  ViewerState s;
  readViewerStateJson(parse(R"({"channels": [{"opacity": "high"}]})"), s);
  // The message names the whole path with the array index and quotes the offending value. The
  // lambda joins the captured lines for the failure text and runs only if the check fails.
  EXPECT_TRUE(log.contains("\"channels\"[0]/\"opacity\" is not a number (\"high\")")) << [&] {
    std::string all;
    for (const auto& l : log.lines()) {
      all += l + "\n";
    }
    return all;
  }();
}

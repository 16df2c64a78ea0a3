// The render sub-command's command line and its movie maths (no GL, no process).
#include "app/Animation.h"
#include "app/RenderOptions.h"

#include <gtest/gtest.h>

#include <glm/gtc/constants.hpp>

#include <vector>

namespace {
// One command line and its expected verdict. The name only labels failures, and errorPart is
// looked at only when ok is false.
struct ParseCase
{
  const char* name;
  QStringList args;
  bool ok;
  const char* errorPart; // for failures
};
} // namespace

TEST(RenderOptions, ParsesOrRefusesWithAReason)
{
  // Some rows pin down less obvious rules. In "negative size" the -3 must be taken as a value of
  // --size and not as an unknown option, or the message would differ. --16bit is accepted for a
  // .tiff still but refused for a .gif. A seed of 256 is already too large.
  const std::vector<ParseCase> cases = {
    { "still", { "v.tif", "-o", "o.png" }, true, "" },
    { "options after the output", { "-o", "o.tiff", "v.tif", "--size", "3", "4", "--16bit" }, true, "" },
    { "turntable to frames", { "v.tif", "--turntable", "12", "-o", "frames" }, true, "" },
    { "keyframes",
      { "v.tif", "--keyframes", "a.json", "b.json", "c.json", "--frames-per-key", "5", "-o", "m.mp4" },
      true,
      "" },
    { "no volume", { "-o", "o.png" }, false, "no volume" },
    { "no output", { "v.tif" }, false, "no output" },
    { "two volumes", { "a.tif", "b.tif", "-o", "o.png" }, false, "one volume only" },
    { "size needs two", { "v.tif", "-o", "o.png", "--size", "3" }, false, "--size needs 2 values" },
    { "negative size", { "v.tif", "-o", "o.png", "--size", "-3", "4" }, false, "positive whole numbers" },
    { "zero iterations", { "v.tif", "-o", "o.png", "--iterations", "0" }, false, "--iterations" },
    { "zero frames", { "v.tif", "-o", "o.gif", "--turntable", "0" }, false, "frame count" },
    { "bad axis", { "v.tif", "-o", "o.gif", "--turntable", "4", "--axis", "w" }, false, "--axis" },
    { "one keyframe",
      { "v.tif", "-o", "o.gif", "--keyframes", "a.json", "--frames-per-key", "2" },
      false,
      "two" },
    { "keys without count",
      { "v.tif", "-o", "o.gif", "--keyframes", "a.json", "b.json" },
      false,
      "--frames-per-key" },
    { "both movies",
      { "v.tif", "-o", "o.gif", "--turntable", "3", "--keyframes", "a", "b", "--frames-per-key", "2" },
      false,
      "cannot be combined" },
    { "movie as png", { "v.tif", "-o", "o.png", "--turntable", "3" }, false, ".mp4, .gif or a directory" },
    { "still as mp4", { "v.tif", "-o", "o.mp4" }, false, "needs --turntable" },
    { "16 bit gif", { "v.tif", "-o", "o.gif", "--turntable", "3", "--16bit" }, false, "--16bit" },
    { "seed range", { "v.tif", "-o", "o.png", "--seed", "256" }, false, "--seed" },
    { "unknown", { "v.tif", "-o", "o.png", "--fast" }, false, "unknown option '--fast'" },
  };
  for (const ParseCase& c : cases) {
    // Fresh for each row, so that no option or error text of an earlier command line can carry
    // over.
    RenderOptions o;
    QString error;
    // The error text is printed on a mismatch, which tells why a good command line was refused.
    EXPECT_EQ(parseRenderOptions(c.args, o, error), c.ok) << c.name << ": " << error.toStdString();
    if (!c.ok) {
      EXPECT_TRUE(error.contains(c.errorPart)) << c.name << ": " << error.toStdString();
    }
  }
}

TEST(RenderOptions, FrameCountsAndOutputKinds)
{
  RenderOptions o;
  QString error;
  // The volume is just "v": parsing does not ask for a known suffix or an existing file. The
  // suffix of the output does decide its kind, and upper case counts the same.
  ASSERT_TRUE(parseRenderOptions(
    { "v", "--keyframes", "a", "b", "c", "--frames-per-key", "5", "-o", "m.MP4" }, o, error));
  EXPECT_EQ(o.frameCount(), 11); // two stretches of 5 and the last key
  EXPECT_EQ(o.outputKind, RenderOptions::Output::Mp4);
  RenderOptions t;
  ASSERT_TRUE(parseRenderOptions({ "v", "--turntable", "7", "-o", "out/" }, t, error));
  // A turntable has exactly the frames asked for, without the extra closing frame that a keyframe
  // movie gets.
  EXPECT_EQ(t.frameCount(), 7);
  EXPECT_EQ(t.outputKind, RenderOptions::Output::FrameDirectory);
  RenderOptions j;
  ASSERT_TRUE(parseRenderOptions({ "v", "-o", "x.JPEG" }, j, error));
  EXPECT_EQ(j.outputKind, RenderOptions::Output::Jpeg);
  // A still counts as a movie of one frame.
  EXPECT_EQ(j.frameCount(), 1);
}

namespace {
// One flag drives several values, so that two states built with opposite flags differ in channel
// 0's switch, channel 1's colour and the density. The target is the origin, so the length of eye
// is the orbit's radius.
ViewerState
keyState(const glm::vec3& eye, bool channelOn, float opacity)
{
  ViewerState s;
  s.eye = eye;
  s.target = glm::vec3(0.0f);
  s.up = glm::vec3(0.0f, 1.0f, 0.0f);
  s.channels.resize(2);
  s.channels[0].enabled = channelOn;
  s.channels[0].opacity = opacity;
  s.channels[1].diffuse = channelOn ? glm::vec3(1, 0, 0) : glm::vec3(0, 0, 1);
  s.density = channelOn ? 10.0f : 30.0f;
  return s;
}
} // namespace

TEST(Animation, KeyframesMoveAlongTheOrbitAndFadeChannels)
{
  const ViewerState a = keyState(glm::vec3(0, 0, 2), true, 0.8f);
  // The opacity 0.3 belongs to a channel that is off, so it must not show up in the blend.
  const ViewerState b = keyState(glm::vec3(4, 0, 0), false, 0.3f);

  const ViewerState start = interpolateViewerState(a, b, 0.0f);
  // Exact equality: at 0 the first key's eye comes back without rounding error.
  EXPECT_EQ(*start.eye, *a.eye);
  EXPECT_TRUE(start.channels[0].enabled);
  EXPECT_FLOAT_EQ(start.channels[0].opacity, 0.8f);
  const ViewerState end = interpolateViewerState(a, b, 1.0f);
  EXPECT_NEAR(glm::length(*end.eye - *b.eye), 0.0f, 1e-5f);
  // The switch takes the second key's value only at the end; halfway the channel is still on, as
  // checked below.
  EXPECT_FALSE(end.channels[0].enabled);

  const ViewerState mid = interpolateViewerState(a, b, 0.5f);
  // On the orbit: distance 3 (between 2 and 4) along the bisecting direction, where
  // the chord's midpoint (2, 0, 1) would be only 2.24 from the target.
  EXPECT_NEAR(glm::length(*mid.eye), 3.0f, 1e-4f);
  // The dot product of two unit vectors is 1 only when they point the same way, so this checks the
  // direction apart from the distance.
  EXPECT_NEAR(glm::dot(glm::normalize(*mid.eye), glm::normalize(glm::vec3(1, 0, 1))), 1.0f, 1e-5f);
  EXPECT_TRUE(mid.channels[0].enabled);
  // Blending towards the stored 0.3 would give 0.55 and then a jump when the channel goes off.
  EXPECT_NEAR(mid.channels[0].opacity, 0.4f, 1e-6f); // 0.8 fading to 0
  EXPECT_NEAR(mid.density, 20.0f, 1e-5f);
  // Red to blue: the red part goes from 1 to 0 and is 0.5 halfway.
  EXPECT_NEAR(mid.channels[1].diffuse.r, 0.5f, 1e-6f);
}

TEST(Animation, TurntableTurnsEyeAndUpAboutTheTarget)
{
  // The target is away from the origin on purpose of the check: the offset (0, 0, 2) turns into
  // (2, 0, 0) and gives the eye (3, 2, 3), while a turn about the origin would give (5, 2, -1).
  const OrbitCamera start{ glm::vec3(1, 2, 5), glm::vec3(1, 2, 3), glm::vec3(0, 1, 0) };
  const OrbitCamera quarter = turntableCamera(start, 'y', glm::half_pi<float>());
  EXPECT_NEAR(glm::length(quarter.from - glm::vec3(3, 2, 3)), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::length(quarter.up - start.up), 0.0f, 1e-6f);
  const OrbitCamera full = turntableCamera(start, 'y', glm::two_pi<float>());
  EXPECT_NEAR(glm::length(full.from - start.from), 0.0f, 1e-5f);
  // The offset (0, 0, 2) becomes (0, -2, 0), so the eye looks along +y. An up vector left at (0,
  // 1, 0) would be parallel to that view, which is why up has to turn as well, to (0, 0, 1).
  const OrbitCamera aboutX = turntableCamera(start, 'x', glm::half_pi<float>());
  EXPECT_NEAR(glm::length(aboutX.from - glm::vec3(1, 0, 3)), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::length(aboutX.up - glm::vec3(0, 0, 1)), 0.0f, 1e-5f);
}

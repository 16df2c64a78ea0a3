// Execution of the protocol commands against a render thread's state: each
// command's effect and dirty bit, its debug line, the refusal of bad input, the
// volume-load command with its reply, and per-client image isolation.
#include "renderlib/scene/Camera.h"
#include "support/CommandTestSupport.h"
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/scene/VolumeDefaults.h"
#include "renderlib/command/CommandSet.h"
#include "renderlib/command/RendererControl.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace {

// The refusal table passes these as command arguments to show that non-finite values are turned
// away. NaN compares unequal even to itself, so a check of state that could hold one has to
// compare bytes, not floats.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Stands in for the renderer that the commands call through the context. It keeps the last value
// of a call and counts the calls, because a value alone can't show whether a call was made:
// setting stream mode to false on a fresh object leaves the field as it was, while the counter
// moves.
class FakeRenderer : public RendererControl
{
public:
  void setStreamMode(bool on) override
  {
    streamMode = on;
    ++streamModeCalls;
  }
  void resizeGL(int w, int h) override
  {
    width = w;
    height = h;
    ++resizeCalls;
  }
  // The size limit that the resolution command is checked against. The refusal table asks for 8193
  // x 100, one pixel too wide, and expects this number in the warning text. Changing it means
  // changing that case too.
  int maxRenderTargetSize() const override { return 8192; }
  void setRendererKind(RendererKind k) override
  {
    kind = k;
    ++kindCalls;
  }

  // The starting values matter to the cases. A resolution of 320 x 200 differs from 1024 x 1024,
  // so a missing resize shows, and the kind starts as PathTrace, so a return to the path tracer
  // proves something only after a switch away from it.
  bool streamMode = false;
  int streamModeCalls = 0;
  int width = 1024;
  int height = 1024;
  int resizeCalls = 0;
  RendererKind kind = RendererKind::PathTrace;
  int kindCalls = 0;
};

// Picks the log lines that begin with the prefix and returns them in log order with the prefix cut
// off. Searching backwards from position 0 can match at the very start only, so rfind acts as a
// starts-with test. A longer prefix cuts more: with "warning: LoadOmeTifCommand" the rest begins
// with " refused: ", blank included.
std::vector<std::string>
linesWithPrefix(const LogCapture& log, const std::string& prefix)
{
  std::vector<std::string> out;
  for (const std::string& line : log.lines()) {
    if (line.rfind(prefix, 0) == 0) {
      out.push_back(line.substr(prefix.size()));
    }
  }
  return out;
}

// One render thread's state, as the server builds it, with a 5-channel volume of
// 16 × 8 × 4 voxels loaded the way the volume-load command does it.
class CommandExec : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The lights are set up here but no volume is loaded, so a test that doesn't call loadVolume()
    // works on a scene with an empty bounding box. Several refusal cases depend on that.
    scene.initLights();
    // The context holds plain pointers to the fixture's own members. A test may set one to null or
    // build a second context of its own, and the commands then act on whatever that context points
    // to.
    ctx.renderer = &renderer;
    ctx.renderSettings = &settings;
    ctx.scene = &scene;
    ctx.camera = &camera;
  }

  // The order of the steps counts: the scene derives its bounding box from the image, the camera
  // takes a copy of that box, and framing then places the eye by it. Framing before the box is
  // copied would find an empty box and leave the camera where it was.
  void loadVolume(uint32_t channels = 5)
  {
    scene.volume = makeTestVolume(16, 8, 4, channels);
    scene.initSceneFromImage(scene.volume);
    camera.m_sceneBoundingBox = scene.boundingBox;
    camera.FrameScene();
  }

  // Parses the batch and executes every command in order, as a render thread does.
  void run(const Batch& batch)
  {
    // Refusals belong to one batch and start afresh here, while replies pile up over the whole
    // test. A test that calls run() in a loop can therefore expect exactly one refusal per pass,
    // but has to count its replies over all passes.
    ctx.refusals.clear();
    int index = 0;
    for (auto& command : parseBatch(batch.bytes())) {
      // The message is emptied before each command so that a reply is collected once. Without
      // this, a volume load followed by an enable-channel command in the same batch would store
      // the load's reply twice.
      ctx.message.clear();
      // Positions count from 0 within the batch, whatever the command's id. In a batch of redraw
      // and then volume load, a refused load is reported with index 1.
      ctx.refusals.beginCommand(index++);
      command->execute(&ctx);
      if (!ctx.message.isEmpty()) {
        replies.push_back(ctx.message);
      }
    }
  }

public:
  // These members are public because the setup and check functions of the effect table are free
  // lambdas that receive the fixture by reference and have no access to protected members.
  RenderSettings settings;
  Scene scene;
  Camera camera;
  FakeRenderer renderer;
  ExecutionContext ctx;
  std::vector<QString> replies;
};

// Everything a command could change, for "nothing changed" comparisons.
struct Snapshot
{
  std::vector<float> numbers;
  std::vector<int> ints;

  // The sizes are compared before memcmp, which reads the same number of bytes from both arrays
  // and would run past the end of a shorter one. Comparing bytes is also stricter than comparing
  // floats: 0 and -0 count as different, so a field rewritten with the other sign of zero shows up
  // as a change.
  bool operator==(const Snapshot& o) const
  {
    // Compare bit patterns so that NaN fields still compare equal to themselves.
    return ints == o.ints && numbers.size() == o.numbers.size() &&
           std::memcmp(numbers.data(), o.numbers.data(), numbers.size() * sizeof(float)) == 0;
  }
};

void
add(Snapshot& s, const glm::vec3& v)
{
  s.numbers.insert(s.numbers.end(), { v.x, v.y, v.z });
}

// Flattens the state into two number lists in a fixed order, so two snapshots can be compared
// without a comparison operator for each type. The refusal tests see a change only in what is
// added here, so a field that a new command can write belongs in this function as well.
Snapshot
snapshot(const Scene& scene, const Camera& camera, const RenderSettings& rs, const FakeRenderer& r)
{
  Snapshot s;
  // Goes over all the channel slots of the scene and not just the channels of the image. The
  // colour commands accept a slot such as 31 while the loaded volume has 5 channels, so a stray
  // write can land beyond the image's own channels.
  for (int i = 0; i < Scene::MAX_CHANNELS; ++i) {
    add(s, scene.diffuse[i]);
    add(s, scene.specular[i]);
    add(s, scene.emissive[i]);
    s.numbers.push_back(scene.glossiness[i]);
    s.numbers.push_back(scene.opacity[i]);
    s.ints.push_back(scene.enabled[i]);
  }
  for (const Light& l : scene.lighting.m_lights) {
    s.numbers.insert(s.numbers.end(), { l.m_theta, l.m_phi, l.m_width, l.m_height, l.m_distance });
    add(s, l.m_color);
    add(s, l.m_colorTop);
    add(s, l.m_colorMiddle);
    add(s, l.m_colorBottom);
  }
  add(s, scene.boundingBox.min);
  add(s, scene.boundingBox.max);
  add(s, scene.clipRegion.min);
  add(s, scene.clipRegion.max);
  // With no volume this part is left out, so a volume that appears or vanishes between two
  // snapshots changes the length of the list and makes them unequal. For each image channel the
  // complete lookup table goes in, next to the window and level it was made from.
  if (scene.volume) {
    s.numbers.insert(
      s.numbers.end(),
      { scene.volume->physicalSizeX(), scene.volume->physicalSizeY(), scene.volume->physicalSizeZ() });
    for (uint32_t c = 0; c < scene.volume->sizeC(); ++c) {
      const ImageChannel* ch = scene.volume->channel(c);
      s.numbers.insert(s.numbers.end(), ch->lut.begin(), ch->lut.end());
      s.numbers.insert(s.numbers.end(), { ch->window, ch->level });
    }
  }
  add(s, camera.m_from);
  add(s, camera.m_target);
  add(s, camera.m_up);
  s.numbers.insert(s.numbers.end(),
                   { camera.m_fieldOfView,
                     camera.m_orthoScale,
                     camera.m_exposure,
                     camera.m_focalDistance,
                     camera.m_apertureSize });
  s.ints.insert(s.ints.end(),
                { camera.m_exposureIterations,
                  camera.m_focusType,
                  int(camera.m_projection),
                  camera.m_film.m_width,
                  camera.m_film.m_height });
  s.numbers.insert(s.numbers.end(), { rs.densityScale, rs.primaryStepSize, rs.secondaryStepSize });
  // The dirty bits, the iteration count and the renderer's call counters are part of the state. A
  // refused command that leaves the values alone but raises a bit, restarts the accumulation or
  // calls the renderer with an unchanged size still makes the snapshots differ.
  s.ints.insert(s.ints.end(),
                { int(rs.dirtyFlags.GetBits()),
                  rs.iterationCount,
                  rs.rayMarchMode,
                  r.streamModeCalls,
                  r.resizeCalls,
                  r.width,
                  r.height,
                  r.kindCalls });
  return s;
}

// ---------------------------------------------------------------------------------
// Effects and flags

struct EffectCase
{
  // One row of the effect table. The name serves as the test's name too, so it has to stay unique
  // after its blanks and punctuation have become underscores.
  const char* name;
  Batch batch;
  uint32_t flags; // exactly the dirty bits raised
  bool restarts;  // iterationCount set to 0
  // Runs after the volume is loaded and the flags are cleared, just before the batch. It writes
  // fields directly, which raises no dirty bit, so the bits seen afterwards come from the
  // commands.
  std::function<void(CommandExec&)> setup;
  std::function<void(const CommandExec&)> check;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to print the parameter.
// Without it, a failing case would be shown as a dump of the object's bytes.
void
PrintTo(const EffectCase& c, std::ostream* os)
{
  *os << c.name;
}

// For the cases that start from the freshly loaded and framed scene as it is.
auto noSetup = [](CommandExec&) {};

// A macro and not a function, so that a failure is reported at the line of the case that used it.
// The do-while wrapper makes the three checks one statement. The vector argument is evaluated
// three times, so it should have no side effects.
#define EXPECT_VEC3(v, a, b, c)                                                                              \
  do {                                                                                                       \
    EXPECT_FLOAT_EQ((v).x, (a));                                                                             \
    EXPECT_FLOAT_EQ((v).y, (b));                                                                             \
    EXPECT_FLOAT_EQ((v).z, (c));                                                                             \
  } while (0)

// Joins the shared fixture with the parameter source. Because it derives from CommandExec, the
// test can pass itself to the lambdas of the table, which know nothing of the parameterised class.
class EffectTable
  : public CommandExec
  , public ::testing::WithParamInterface<EffectCase>
{};

// The rows show two ways in which a command makes the picture start again. Camera, light, channel,
// clip and transfer-function commands raise a dirty bit and leave the iteration count alone, while
// colours, opacity, density and resolution set the count to 0 and raise no bit. Voxel scale after
// a colour command does both, which is why flags and restart are separate columns.
std::vector<EffectCase>
effectCases()
{
  // Each batch is written as the command's id followed by its arguments in protocol order. Where a
  // batch holds several commands, the flags and the restart column describe their combined result.
  return {
    { "eye",
      Batch().id(3).f(1).f(2).f(3),
      CameraDirty,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_VEC3(f.camera.m_from, 1, 2, 3); } },
    { "target",
      Batch().id(4).f(-1).f(0.5f).f(7),
      CameraDirty,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_VEC3(f.camera.m_target, -1, 0.5f, 7); } },
    { "up",
      Batch().id(5).f(0).f(0).f(1),
      CameraDirty,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_VEC3(f.camera.m_up, 0, 0, 1); } },
    { "aperture",
      Batch().id(6).f(0.05f),
      CameraDirty,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_FLOAT_EQ(f.camera.m_apertureSize, 0.05f); } },
    { "orthographic scale, field of view kept",
      Batch().id(7).i(1).f(2.0f),
      CameraDirty,
      false,
      noSetup,
      [](const CommandExec& f) {
        // With type 1 the value is the orthographic scale. The field of view is checked as well,
        // because the same argument means an angle in perspective and must not end up in the field
        // of the projection that is not selected.
        EXPECT_EQ(f.camera.m_projection, Orthographic);
        EXPECT_FLOAT_EQ(f.camera.m_orthoScale, 2.0f);
        EXPECT_FLOAT_EQ(f.camera.m_fieldOfView, 55.0f);
      } },
    { "perspective field of view",
      Batch().id(7).i(0).f(40),
      CameraDirty,
      false,
      [](CommandExec& f) { f.camera.m_projection = Orthographic; },
      [](const CommandExec& f) {
        // The setup makes the camera orthographic first, so the switch back is visible. The value
        // 40 goes to the field of view, and the scale keeps the 0.5 that framing gave it.
        EXPECT_EQ(f.camera.m_projection, Perspective);
        EXPECT_FLOAT_EQ(f.camera.m_fieldOfView, 40.0f);
        EXPECT_FLOAT_EQ(f.camera.m_orthoScale, 0.5f);
      } },
    { "projection type 5 is perspective",
      Batch().id(7).i(5).f(30),
      CameraDirty,
      false,
      [](CommandExec& f) { f.camera.m_projection = Orthographic; },
      [](const CommandExec& f) {
        EXPECT_EQ(f.camera.m_projection, Perspective);
        EXPECT_FLOAT_EQ(f.camera.m_fieldOfView, 30.0f);
      } },
    // The camera is updated between the projection switch and the new value, so the
    // screen window is the one of the new projection with the old scale.
    { "projection update comes before the new value",
      Batch().id(7).i(1).f(3.0f),
      CameraDirty,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_FLOAT_EQ(f.camera.m_film.m_screen.z, 0.5f); } },
    { "focal distance sets focus type 3",
      Batch().id(8).f(1.75f),
      CameraDirty,
      false,
      [](CommandExec& f) { f.camera.m_focusType = 1; },
      [](const CommandExec& f) {
        // The setup puts the focus type at 1, so a 3 here can come from nowhere but the command,
        // which stores the distance and the type together.
        EXPECT_EQ(f.camera.m_focusType, 3);
        EXPECT_FLOAT_EQ(f.camera.m_focalDistance, 1.75f);
      } },
    { "exposure 0.75 gives 0.25",
      Batch().id(9).f(0.75f),
      CameraDirty,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_FLOAT_EQ(f.camera.m_exposure, 0.25f); } },
    { "diffuse stores rgb only",
      Batch().id(10).i(3).f(0.1f).f(0.2f).f(0.3f).f(0.5f),
      0,
      true,
      noSetup,
      [](const CommandExec& f) { EXPECT_VEC3(f.scene.diffuse[3], 0.1f, 0.2f, 0.3f); } },
    { "specular",
      Batch().id(11).i(31).f(0.4f).f(0.5f).f(0.6f).f(1),
      0,
      true,
      noSetup,
      [](const CommandExec& f) { EXPECT_VEC3(f.scene.specular[31], 0.4f, 0.5f, 0.6f); } },
    { "emissive",
      Batch().id(12).i(0).f(0.7f).f(0.8f).f(0.9f).f(0),
      0,
      true,
      noSetup,
      [](const CommandExec& f) { EXPECT_VEC3(f.scene.emissive[0], 0.7f, 0.8f, 0.9f); } },
    { "render iterations raise nothing",
      Batch().id(13).i(8),
      0,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_EQ(f.camera.m_exposureIterations, 8); } },
    { "stream mode on",
      Batch().id(14).i(3),
      0,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_TRUE(f.renderer.streamMode); } },
    { "stream mode off",
      Batch().id(14).i(1).id(14).i(0),
      0,
      false,
      noSetup,
      [](const CommandExec& f) {
        // Stream mode is off in a new fake, so the flag alone would pass even if neither command
        // had reached the renderer. The count of 2 shows that both did.
        EXPECT_FALSE(f.renderer.streamMode);
        EXPECT_EQ(f.renderer.streamModeCalls, 2);
      } },
    { "redraw changes nothing", Batch().id(15), 0, false, noSetup, [](const CommandExec&) {} },
    { "noise reduction off keeps the accumulation",
      Batch().id(37).i(0),
      0,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_FALSE(f.settings.noiseReduction); } },
    { "noise reduction on for any non-zero value",
      Batch().id(37).i(0).id(37).i(-5),
      0,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_TRUE(f.settings.noiseReduction); } },
    { "session and asset path change nothing",
      Batch().id(0).s("me").id(1).s("/assets"),
      0,
      false,
      noSetup,
      [](const CommandExec&) {} },
    { "resolution resizes film and target",
      Batch().id(16).i(320).i(200),
      0,
      true,
      noSetup,
      [](const CommandExec& f) {
        // One command has to change two places, the camera's film and the renderer's target, and
        // they must agree. The aspect ratio follows from the film size: 320 / 200 = 1.6.
        EXPECT_EQ(f.camera.m_film.m_width, 320);
        EXPECT_EQ(f.camera.m_film.m_height, 200);
        EXPECT_FLOAT_EQ(f.camera.m_film.m_aspectRatio, 1.6f);
        EXPECT_EQ(f.renderer.width, 320);
        EXPECT_EQ(f.renderer.height, 200);
      } },
    { "density",
      Batch().id(17).f(2.5f),
      0,
      true,
      noSetup,
      [](const CommandExec& f) { EXPECT_FLOAT_EQ(f.settings.densityScale, 2.5f); } },
    { "frame scene",
      Batch().id(3).f(9).f(9).f(9).id(18),
      CameraDirty,
      false,
      noSetup,
      [](const CommandExec& f) {
        // The batch first moves the eye to (9, 9, 9), so framing has something to undo. Afterwards
        // the target is the centre of the box, and the eye has the same x and lies on the +z side
        // of it.
        const glm::vec3 centre = f.scene.boundingBox.center();
        EXPECT_VEC3(f.camera.m_target, centre.x, centre.y, centre.z);
        EXPECT_FLOAT_EQ(f.camera.m_from.x, centre.x);
        EXPECT_GT(f.camera.m_from.z, centre.z);
      } },
    { "glossiness",
      Batch().id(19).i(2).f(0.3f),
      TransferFunctionDirty,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_FLOAT_EQ(f.scene.glossiness[2], 0.3f); } },
    { "enable channel with 7",
      Batch().id(20).i(4).i(7),
      ChannelsDirty,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_TRUE(f.scene.enabled[4]); } },
    { "disable channel",
      Batch().id(20).i(0).i(0),
      ChannelsDirty,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_FALSE(f.scene.enabled[0]); } },
    { "window level",
      Batch().id(21).i(1).f(0.5f).f(0.25f),
      TransferFunctionDirty,
      false,
      noSetup,
      [](const CommandExec& f) {
        // The expected table comes from the channel's own histogram with the same window and
        // level, in 256 steps. The case thus checks that the command passes on its arguments in
        // the right order and stores them, not how the table itself is computed.
        const ImageChannel* ch = f.scene.volume->channel(1);
        EXPECT_EQ(ch->lut, ch->histogram->generateWindowLevel(0.5f, 0.25f, 256));
        EXPECT_FLOAT_EQ(ch->window, 0.5f);
        EXPECT_FLOAT_EQ(ch->level, 0.25f);
      } },
    { "orbit keeps the distance",
      Batch().id(22).f(30).f(45),
      CameraDirty,
      false,
      noSetup,
      [](const CommandExec& f) {
        // A second camera framed on the same box gives the position the orbit started from, since
        // the command has already moved the fixture's camera. Equal distances show that the eye
        // stayed on its sphere around the target, and the last check rules out a command that did
        // nothing.
        const Camera& cam = f.camera;
        Camera framed;
        framed.m_sceneBoundingBox = f.scene.boundingBox;
        framed.FrameScene();
        EXPECT_NEAR(
          glm::length(cam.m_from - cam.m_target), glm::length(framed.m_from - framed.m_target), 1e-4);
        EXPECT_GT(glm::length(cam.m_from - framed.m_from), 0.1f);
      } },
    { "skylight top",
      Batch().id(23).f(1).f(0.5f).f(0.25f),
      LightsDirty,
      false,
      noSetup,
      [](const CommandExec& f) {
        // The three skylight colours are separate fields. The middle colour is still the 0.5 grey
        // of the initial lights, so the command for the top has not spilled over into its
        // neighbour.
        EXPECT_VEC3(f.scene.lighting.m_lights[0].m_colorTop, 1, 0.5f, 0.25f);
        EXPECT_VEC3(f.scene.lighting.m_lights[0].m_colorMiddle, 0.5f, 0.5f, 0.5f);
      } },
    { "skylight middle",
      Batch().id(24).f(2).f(3).f(4),
      LightsDirty,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_VEC3(f.scene.lighting.m_lights[0].m_colorMiddle, 2, 3, 4); } },
    { "skylight bottom",
      Batch().id(25).f(5).f(6).f(7),
      LightsDirty,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_VEC3(f.scene.lighting.m_lights[0].m_colorBottom, 5, 6, 7); } },
    { "light 0 position is the area light",
      Batch().id(26).i(0).f(4).f(0.5f).f(1.25f),
      LightsDirty,
      false,
      noSetup,
      [](const CommandExec& f) {
        // The index in the protocol is not the index in the scene: light 0 of the command is slot
        // 1, the area light, and slot 0 holds the skylight. The checks on the skylight would fail
        // if the command used its index unshifted.
        const Light& area = f.scene.lighting.m_lights[1];
        EXPECT_FLOAT_EQ(area.m_distance, 4);
        EXPECT_FLOAT_EQ(area.m_theta, 0.5f);
        EXPECT_FLOAT_EQ(area.m_phi, 1.25f);
        const Light& sky = f.scene.lighting.m_lights[0];
        EXPECT_FLOAT_EQ(sky.m_distance, 1);
        EXPECT_FLOAT_EQ(sky.m_theta, 0);
      } },
    { "light colour",
      Batch().id(27).i(0).f(50).f(60).f(70),
      LightsDirty,
      false,
      noSetup,
      [](const CommandExec& f) {
        // The same shift applies to the colour command. The skylight keeps its initial (10, 10,
        // 10), while slot 1 takes the new values, which are not limited to the range 0 to 1.
        EXPECT_VEC3(f.scene.lighting.m_lights[1].m_color, 50, 60, 70);
        EXPECT_VEC3(f.scene.lighting.m_lights[0].m_color, 10, 10, 10);
      } },
    { "light size",
      Batch().id(28).i(0).f(2).f(3),
      LightsDirty,
      false,
      noSetup,
      [](const CommandExec& f) {
        EXPECT_FLOAT_EQ(f.scene.lighting.m_lights[1].m_width, 2);
        EXPECT_FLOAT_EQ(f.scene.lighting.m_lights[1].m_height, 3);
      } },
    { "clip region",
      Batch().id(29).f(0.25f).f(0.75f).f(-1).f(0.5f).f(0.1f).f(9),
      RoiDirty,
      false,
      noSetup,
      [](const CommandExec& f) {
        // The six values are a minimum and a maximum per axis, clamped to 0 to 1. Here x is 0.25
        // to 0.75, y is -1 to 0.5 and becomes 0 to 0.5, and z is 0.1 to 9 and becomes 0.1 to 1.
        // Reading them as one minimum corner and one maximum corner would mix up the axes.
        EXPECT_VEC3(f.scene.clipRegion.min, 0.25f, 0, 0.1f);
        EXPECT_VEC3(f.scene.clipRegion.max, 0.75f, 0.5f, 1);
      } },
    { "voxel scale re-initialises without re-framing",
      Batch().id(10).i(0).f(0.1f).f(0.1f).f(0.1f).f(1).id(30).f(1).f(1).f(8),
      CameraDirty,
      true,
      [](CommandExec& f) { f.camera.m_from = glm::vec3(3, 4, 5); },
      [](const CommandExec& f) {
        // The new voxel size sets the scene up again from the image, which puts the channel
        // colours back to their defaults, so a client has to send its colours after the scale. The
        // box follows from the extents 16, 8 and 32 divided by the largest, 32. The eye stays at
        // the (3, 4, 5) of the setup, because the camera is not framed again.
        const Scene& s = f.scene;
        EXPECT_FLOAT_EQ(s.volume->physicalSizeZ(), 8.0f);
        // 16 × 8 × 4 voxels of 1 × 1 × 8: the z extent (32) is now the largest.
        EXPECT_VEC3(s.boundingBox.max, 0.5f, 0.25f, 1.0f);
        EXPECT_VEC3(s.diffuse[0], 1, 0, 1); // magenta again, the command's colour is gone
        EXPECT_VEC3(f.camera.m_from, 3, 4, 5);
      } },
    // The viewer's spinners allow 0; its box then comes from the voxel counts alone.
    { "voxel scale zero falls back to the voxel counts",
      Batch().id(30).f(1).f(0).f(1),
      CameraDirty,
      false,
      noSetup,
      [](const CommandExec& f) {
        // The zero is stored as sent, but the box can't be derived from it, since the y extent
        // would vanish. The counts 16, 8 and 4 divided by 16 give 1, 0.5 and 0.25 instead.
        EXPECT_FLOAT_EQ(f.scene.volume->physicalSizeY(), 0.0f);
        EXPECT_VEC3(f.scene.boundingBox.max, 1.0f, 0.5f, 0.25f);
      } },
    { "percentile threshold in either order",
      Batch().id(32).i(2).f(0.983f).f(0.5f),
      TransferFunctionDirty,
      false,
      noSetup,
      [](const CommandExec& f) {
        // The batch sends the upper percentile first. The expected table is made with 0.5 as the
        // lower and 0.983 as the upper bound, so the command must have put them in order. The
        // generator returns its window and level through w and l, and the channel has to hold the
        // same two.
        const ImageChannel* ch = f.scene.volume->channel(2);
        float w = 0, l = 0;
        EXPECT_EQ(ch->lut, ch->histogram->generatePercentiles(0.5f, 0.983f, w, l, 256));
        EXPECT_FLOAT_EQ(ch->window, w);
        EXPECT_FLOAT_EQ(ch->level, l);
      } },
    { "opacity",
      Batch().id(33).i(1).f(0.25f),
      0,
      true,
      noSetup,
      [](const CommandExec& f) { EXPECT_FLOAT_EQ(f.scene.opacity[1], 0.25f); } },
    { "primary step",
      Batch().id(34).f(1.5f),
      RenderParamsDirty,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_FLOAT_EQ(f.settings.primaryStepSize, 1.5f); } },
    { "secondary step",
      Batch().id(35).f(2.5f),
      RenderParamsDirty,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_FLOAT_EQ(f.settings.secondaryStepSize, 2.5f); } },
    { "maximum-intensity projection",
      Batch().id(36).i(1),
      RenderParamsDirty,
      false,
      noSetup,
      [](const CommandExec& f) {
        // One command changes two things: the mode in the settings and the kind of renderer, which
        // leaves the path tracer for the ray marcher.
        EXPECT_EQ(f.settings.rayMarchMode, RayMarchMode_MaxIntensity);
        EXPECT_EQ(f.renderer.kind, RendererKind::RayMarch);
      } },
    { "composite after the projection",
      Batch().id(36).i(0),
      RenderParamsDirty,
      false,
      [](CommandExec& f) { f.settings.rayMarchMode = RayMarchMode_MaxIntensity; },
      [](const CommandExec& f) {
        // The setup starts from maximum intensity, so mode 0 has to be written to be seen. Both
        // non-negative modes use the ray marcher; they differ in the setting alone.
        EXPECT_EQ(f.settings.rayMarchMode, RayMarchMode_Composite);
        EXPECT_EQ(f.renderer.kind, RendererKind::RayMarch);
      } },
    { "path tracer again keeps the single-pass mode",
      Batch().id(36).i(1).id(36).i(-1),
      RenderParamsDirty,
      false,
      noSetup,
      [](const CommandExec& f) {
        // Mode -1 switches the renderer back but is not stored as a ray-march mode, so the
        // maximum-intensity setting from the first command is still there. Two calls are expected,
        // one for each command of the batch.
        EXPECT_EQ(f.settings.rayMarchMode, RayMarchMode_MaxIntensity);
        EXPECT_EQ(f.renderer.kind, RendererKind::PathTrace);
        EXPECT_EQ(f.renderer.kindCalls, 2);
      } },
    { "camera batch leaves camera dirty",
      Batch().id(3).f(0).f(0).f(5).id(4).f(0).f(0).f(0).id(5).f(0).f(1).f(0),
      CameraDirty,
      false,
      noSetup,
      [](const CommandExec& f) { EXPECT_VEC3(f.camera.m_from, 0, 0, 5); } },
  };
}

// Runs one row of the table. The dirty bits are compared for equality, so a command that raises
// one bit too many fails just like one that raises too few, and neither a warning nor a reply may
// appear.
TEST_P(EffectTable, EffectAndFlag)
{
  const EffectCase& c = GetParam();
  loadVolume();
  settings.dirtyFlags.ClearAll();
  // A count other than 0 makes both outcomes visible: a command that restarts the accumulation
  // brings it to 0, and one that doesn't leaves the 7 in place.
  settings.iterationCount = 7;
  c.setup(*this);
  LogCapture log;
  run(c.batch);
  EXPECT_EQ(settings.dirtyFlags.GetBits(), c.flags);
  EXPECT_EQ(settings.iterationCount, c.restarts ? 0 : 7);
  c.check(*this);
  EXPECT_TRUE(linesWithPrefix(log, "warning: ").empty());
  EXPECT_TRUE(replies.empty());
}

// GoogleTest accepts letters, digits and underscores in these names and requires them to be
// unique, so other characters are replaced: "enable channel with 7" becomes
// "enable_channel_with_7".
INSTANTIATE_TEST_SUITE_P(Commands,
                         EffectTable,
                         ::testing::ValuesIn(effectCases()),
                         [](const ::testing::TestParamInfo<EffectCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can hold for characters outside ASCII.
                             if (!isalnum(static_cast<unsigned char>(ch))) {
                               ch = '_';
                             }
                           }
                           return n;
                         });

// Every automatic method installs its generator's table; all but ChimX store the
// generator's window and level, and an unknown method warns and acts as Pct98.
TEST_F(CommandExec, AutoThresholdMethods)
{
  loadVolume();
  for (int method : { 0, 1, 2, 3, 4, 7, -1 }) {
    SCOPED_TRACE(method);
    ImageChannel* ch = scene.volume->channel(3);
    // Puts the channel into a known state before each method, so that the table and window left by
    // the method before can't satisfy the checks of this one.
    ch->applyWindowLevel(0.3f, 0.6f);
    const Histogram& h = *ch->histogram;
    // These start at the window and level just applied. Methods that compute their own overwrite
    // them through the reference arguments. Method 3 is not given them, so 0.3 and 0.6 remain the
    // expected values, which proves that the command left the channel's window and level alone.
    float w = 0.3f, l = 0.6f;
    std::vector<float> expected;
    switch (method) {
      case 0:
        expected = h.generateAuto(w, l, 256);
        break;
      case 1:
        expected = h.generatePeakFraction(w, l, 256);
        break;
      case 2:
        expected = h.generateBestFit(w, l, 256);
        break;
      case 3:
        expected = h.generateChimX(0.01f, 0.9f);
        break;
      // Takes in 4, the regular percentile method, and the unknown 7 and -1, which fall back to
      // the same table. The difference between them is the warning, checked at the end of the
      // loop.
      default:
        expected = h.generatePercentiles(0.5f, 0.983f, w, l, 256);
        break;
    }
    settings.dirtyFlags.ClearAll();
    LogCapture log;
    run(Batch().id(31).i(3).i(method));
    EXPECT_EQ(ch->lut, expected);
    EXPECT_FLOAT_EQ(ch->window, w);
    EXPECT_FLOAT_EQ(ch->level, l);
    EXPECT_EQ(settings.dirtyFlags.GetBits(), TransferFunctionDirty);
    const auto warn = linesWithPrefix(log, "warning: ");
    if (method == 7 || method == -1) {
      ASSERT_EQ(warn.size(), 1u);
      EXPECT_EQ(warn[0], "AutoThreshold got unexpected method parameter " + std::to_string(method));
    } else {
      EXPECT_TRUE(warn.empty());
    }
  }
}

// ---------------------------------------------------------------------------------
// Debug lines

struct LogCase
{
  Batch batch;
  std::string line;
};

// Runs all the cases on one fixture, in order, so later commands act on a state that earlier ones
// have changed. That does no harm here, because the debug lines repeat the arguments and not the
// resulting state.
TEST_F(CommandExec, EveryCommandLogsItsDebugLine)
{
  loadVolume();
  // Some lines pin down the format. Floats have six significant digits, so 123456789 is logged as
  // 1.23457e+08. Control characters in a path are escaped, so a line break can't split the log
  // line. The clip region is logged after clamping: -0.5 and 2 appear as 0 and 1. The missing
  // volume file still gets its debug line, as that is written whether or not the load succeeds.
  const std::vector<LogCase> cases = {
    { Batch().id(0).s("session-7"), "Session command: session-7" },
    { Batch().id(1).s("/assets"), "AssetPath command: /assets" },
    { Batch().id(2).s("/no/such/file.ome.tif"), "LoadOmeTif command: /no/such/file.ome.tif" },
    { Batch().id(2).s(std::string("a\nb\x01", 4)), "LoadOmeTif command: a\\x0ab\\x01" },
    { Batch().id(3).f(0.1f).f(1e-7f).f(123456789.0f), "SetCameraPos 0.1 1e-07 1.23457e+08" },
    { Batch().id(4).f(1).f(2).f(3), "SetCameraTarget 1 2 3" },
    { Batch().id(5).f(0).f(1).f(0), "SetCameraUp 0 1 0" },
    { Batch().id(6).f(0.25f), "SetCameraAperture 0.25" },
    { Batch().id(7).i(1).f(2.5f), "SetCameraProjection 1 2.5" },
    { Batch().id(8).f(3), "SetCameraFocalDistance 3" },
    { Batch().id(9).f(0.75f), "SetCameraExposure 0.75" },
    { Batch().id(10).i(2).f(1).f(0.5f).f(0).f(0.5f), "SetDiffuse 2 1 0.5 0" },
    { Batch().id(11).i(2).f(1).f(0.5f).f(0).f(0.5f), "SetSpecular 2 1 0.5 0" },
    { Batch().id(12).i(2).f(1).f(0.5f).f(0).f(0.5f), "SetEmissive 2 1 0.5 0" },
    { Batch().id(13).i(4), "SetRenderIterations 4" },
    { Batch().id(14).i(1), "SetStreamMode 1" },
    { Batch().id(15), "RequestRedraw" },
    { Batch().id(16).i(512).i(384), "SetResolution 512 384" },
    { Batch().id(17).f(8.5f), "SetDensity 8.5" },
    { Batch().id(18), "FrameScene" },
    { Batch().id(19).i(1).f(0.5f), "SetGlossiness 1 0.5" },
    { Batch().id(20).i(1).i(7), "EnableChannel 1 7" },
    { Batch().id(21).i(1).f(0.5f).f(0.25f), "SetWindowLevel 1 0.5 0.25" },
    { Batch().id(22).f(10).f(-20), "OrbitCamera 10 -20" },
    { Batch().id(23).f(1).f(2).f(3), "SetSkylightTopColor 1 2 3" },
    { Batch().id(24).f(1).f(2).f(3), "SetSkylightMiddleColor 1 2 3" },
    { Batch().id(25).f(1).f(2).f(3), "SetSkylightBottomColor 1 2 3" },
    { Batch().id(26).i(0).f(10).f(0.5f).f(1.5f), "SetLightPos 10 0.5 1.5" },
    { Batch().id(27).i(0).f(10).f(20).f(30), "SetLightColor 0 10 20 30" },
    { Batch().id(28).i(0).f(2).f(3), "SetLightSize 0 2 3" },
    { Batch().id(29).f(-0.5f).f(2).f(0.25f).f(0.75f).f(0).f(1), "SetClipRegion 0 1 0.25 0.75 0 1" },
    { Batch().id(30).f(1).f(1).f(2), "SetVoxelScale 1 1 2" },
    { Batch().id(31).i(1).i(2), "AutoThreshold 1 2" },
    { Batch().id(32).i(1).f(0.5f).f(0.983f), "SetPercentileThreshold 1 0.5 0.983" },
    { Batch().id(33).i(1).f(0.5f), "SetOpacity 1 0.5" },
    { Batch().id(34).f(1), "SetPrimaryRayStepSize 1" },
    { Batch().id(35).f(1), "SetSecondaryRayStepSize 1" },
    { Batch().id(36).i(1), "SetRayMarchMode 1" },
    { Batch().id(37).i(0), "SetNoiseReduction 0" },
  };
  // Marks the command ids that had a case. The loop at the end turns a gap into a failure, so a
  // newly added command can't go without a log case.
  std::vector<bool> seen(kCommandCount, false);
  for (const LogCase& c : cases) {
    // A new capture per case makes the first debug line that of the command just run. Further
    // debug lines are allowed and not looked at.
    LogCapture log;
    run(c.batch);
    const auto debug = linesWithPrefix(log, "debug: ");
    ASSERT_FALSE(debug.empty()) << c.line;
    EXPECT_EQ(debug[0], c.line);
    // The batch begins with the id as a four-byte integer, highest byte first, so for these small
    // ids the fourth byte is the id itself. It is the id of the first command, which therefore has
    // to be the one the case is about.
    seen[size_t(c.batch.bytes()[3])] = true;
  }
  for (int i = 0; i < kCommandCount; ++i) {
    EXPECT_TRUE(seen[size_t(i)]) << "no log case for id " << i;
  }
}

// ---------------------------------------------------------------------------------
// Refusals: one warning naming the command and the value, nothing changed.

struct RefusalCase
{
  const char* name;
  Batch batch;
  std::string warning; // start of the single warning line
  // When false, the scene stays without a volume and its box stays empty. The missing volume is
  // the reason for refusal in some of these cases; in the ray-march ones it plays no part, as the
  // mode is wrong in itself.
  bool withVolume;
};

void
PrintTo(const RefusalCase& c, std::ostream* os)
{
  *os << c.name;
}

class RefusalTable
  : public CommandExec
  , public ::testing::WithParamInterface<RefusalCase>
{};

// Channel numbers are checked against two different limits. Colours, glossiness, opacity and
// enabling use the 32 slots of the scene, so 32 is the first bad value. Window level, auto
// threshold and percentiles work on the image's lookup tables, so with the 5-channel volume 5 is
// already refused, and without a volume every number is.
std::vector<RefusalCase>
refusalCases()
{
  // The light sizes probe the float range, whose largest value is about 3.4e38. The inverse of
  // 1e-39 is 1e39 and overflows. For 5.877473e-39 the inverse, about 1.7e38, still fits, but that
  // of half the size does not. Sides of 1e20 give an area of 1e40, and sides of 1e-20 an area of
  // 1e-40, whose inverse overflows. Each of these sizes is itself finite and above zero, so a
  // plain sign check would let it through.
  return {
    { "diffuse channel 32",
      Batch().id(10).i(32).f(1).f(1).f(1).f(1),
      "SetDiffuseColorCommand refused: channel 32 is outside",
      true },
    { "specular channel -1",
      Batch().id(11).i(-1).f(1).f(1).f(1).f(1),
      "SetSpecularColorCommand refused: channel -1 is outside",
      true },
    { "emissive NaN",
      Batch().id(12).i(0).f(kNaN).f(1).f(1).f(1),
      "SetEmissiveColorCommand refused: non-finite",
      true },
    { "glossiness channel 99", Batch().id(19).i(99).f(1), "SetGlossinessCommand refused: channel 99", true },
    { "glossiness infinite", Batch().id(19).i(0).f(kInf), "SetGlossinessCommand refused: non-finite", true },
    { "enable channel 32", Batch().id(20).i(32).i(1), "EnableChannelCommand refused: channel 32", true },
    { "opacity channel 40", Batch().id(33).i(40).f(1), "SetOpacityCommand refused: channel 40", true },
    { "opacity negative", Batch().id(33).i(0).f(-0.5f), "SetOpacityCommand refused: opacity -0.5", true },
    { "opacity NaN", Batch().id(33).i(0).f(kNaN), "SetOpacityCommand refused: opacity nan", true },
    { "window level past the channel count",
      Batch().id(21).i(5).f(1).f(0.5f),
      "SetWindowLevelCommand refused: channel 5 is not a channel of the loaded volume (5 channels)",
      true },
    { "window level negative channel",
      Batch().id(21).i(-3).f(1).f(0.5f),
      "SetWindowLevelCommand refused: channel -3",
      true },
    { "window NaN", Batch().id(21).i(0).f(kNaN).f(0.5f), "SetWindowLevelCommand refused: non-finite", true },
    { "auto threshold past the channel count",
      Batch().id(31).i(7).i(0),
      "AutoThresholdCommand refused: channel 7",
      true },
    { "percentile past the channel count",
      Batch().id(32).i(5).f(0.1f).f(0.9f),
      "SetPercentileThresholdCommand refused: channel 5",
      true },
    { "percentile infinite",
      Batch().id(32).i(0).f(-kInf).f(0.9f),
      "SetPercentileThresholdCommand refused: non-finite",
      true },
    { "window level without volume",
      Batch().id(21).i(0).f(1).f(0.5f),
      "SetWindowLevelCommand refused: no volume is loaded",
      false },
    { "auto threshold without volume",
      Batch().id(31).i(0).i(0),
      "AutoThresholdCommand refused: no volume is loaded",
      false },
    { "percentile without volume",
      Batch().id(32).i(0).f(0.1f).f(0.9f),
      "SetPercentileThresholdCommand refused: no volume is loaded",
      false },
    { "voxel scale without volume",
      Batch().id(30).f(1).f(1).f(1),
      "SetVoxelScaleCommand refused: no volume is loaded",
      false },
    { "frame scene on an empty box",
      Batch().id(18),
      "FrameSceneCommand refused: the scene's bounding box is empty",
      false },
    { "voxel scale negative",
      Batch().id(30).f(1).f(-1).f(1),
      "SetVoxelScaleCommand refused: negative value in (1 -1 1)",
      true },
    { "voxel scale NaN",
      Batch().id(30).f(kNaN).f(1).f(1),
      "SetVoxelScaleCommand refused: non-finite value in (nan 1 1)",
      true },
    // Index 0 is the area light; the scene holds no slot, and the shader renders no
    // light, for any higher index.
    { "light position of a light that is not rendered",
      Batch().id(26).i(1).f(1).f(1).f(1),
      "SetLightPosCommand refused: light index 1 names no rendered light (indices 0 to 0)",
      true },
    { "light colour of a light that is not rendered",
      Batch().id(27).i(2).f(1).f(1).f(1),
      "SetLightColorCommand refused: light index 2 names no rendered light (indices 0 to 0)",
      true },
    { "light size of a light that is not rendered",
      Batch().id(28).i(1).f(1).f(1),
      "SetLightSizeCommand refused: light index 1 names no rendered light",
      true },
    { "light index 3",
      Batch().id(26).i(3).f(1).f(1).f(1),
      "SetLightPosCommand refused: light index 3 names no rendered light",
      true },
    { "light index -1",
      Batch().id(27).i(-1).f(1).f(1).f(1),
      "SetLightColorCommand refused: light index -1",
      true },
    { "light size index 5",
      Batch().id(28).i(5).f(1).f(1),
      "SetLightSizeCommand refused: light index 5",
      true },
    { "light size zero",
      Batch().id(28).i(0).f(0).f(1),
      "SetLightSizeCommand refused: value not above zero",
      true },
    { "light size with an infinite inverse",
      Batch().id(28).i(0).f(1e-39f).f(1),
      "SetLightSizeCommand refused: size 1e-39 x 1 has no finite inverse or area",
      true },
    { "light half size whose inverse overflows",
      Batch().id(28).i(0).f(2).f(5.877473e-39f),
      "SetLightSizeCommand refused: size 2 x 5.87747e-39 has no finite inverse or area",
      true },
    { "light area below float range",
      Batch().id(28).i(0).f(1e-20f).f(1e-20f),
      "SetLightSizeCommand refused: size 1e-20 x 1e-20 has no finite inverse or area",
      true },
    { "light area beyond float range",
      Batch().id(28).i(0).f(1e20f).f(1e20f),
      "SetLightSizeCommand refused: size 1e+20 x 1e+20 has no finite inverse or area",
      true },
    { "light position NaN",
      Batch().id(26).i(0).f(kNaN).f(0).f(0),
      "SetLightPosCommand refused: non-finite",
      true },
    { "light colour infinite",
      Batch().id(27).i(0).f(kInf).f(0).f(0),
      "SetLightColorCommand refused: non-finite",
      true },
    { "skylight NaN",
      Batch().id(24).f(0).f(kNaN).f(0),
      "SetSkylightMiddleColorCommand refused: non-finite",
      true },
    { "resolution zero width",
      Batch().id(16).i(0).i(480),
      "SetResolutionCommand refused: resolution 0 x 480",
      true },
    { "resolution negative height",
      Batch().id(16).i(640).i(-1),
      "SetResolutionCommand refused: resolution 640 x -1",
      true },
    { "resolution above the GL maximum",
      Batch().id(16).i(8193).i(100),
      "SetResolutionCommand refused: resolution 8193 x 100 exceeds the largest render target 8192",
      true },
    { "eye NaN",
      Batch().id(3).f(kNaN).f(0).f(0),
      "SetCameraPosCommand refused: non-finite value in (nan 0 0)",
      true },
    { "target infinite",
      Batch().id(4).f(0).f(kInf).f(0),
      "SetCameraTargetCommand refused: non-finite",
      true },
    { "up NaN", Batch().id(5).f(0).f(0).f(kNaN), "SetCameraUpCommand refused: non-finite", true },
    { "up zero", Batch().id(5).f(0).f(0).f(0), "SetCameraUpCommand refused: the up vector (0 0 0)", true },
    { "aperture infinite", Batch().id(6).f(kInf), "SetCameraApertureCommand refused: non-finite", true },
    { "projection NaN", Batch().id(7).i(1).f(kNaN), "SetCameraProjectionCommand refused: non-finite", true },
    { "focal distance NaN",
      Batch().id(8).f(kNaN),
      "SetCameraFocalDistanceCommand refused: non-finite",
      true },
    { "exposure infinite", Batch().id(9).f(-kInf), "SetCameraExposureCommand refused: non-finite", true },
    { "orbit NaN", Batch().id(22).f(kNaN).f(0), "OrbitCameraCommand refused: non-finite", true },
    { "density NaN", Batch().id(17).f(kNaN), "SetDensityCommand refused: density nan", true },
    { "density negative", Batch().id(17).f(-1), "SetDensityCommand refused: density -1", true },
    { "primary step zero",
      Batch().id(34).f(0),
      "SetPrimaryRayStepSizeCommand refused: value not above zero",
      true },
    { "primary step negative",
      Batch().id(34).f(-2),
      "SetPrimaryRayStepSizeCommand refused: value not above zero",
      true },
    { "secondary step NaN",
      Batch().id(35).f(kNaN),
      "SetSecondaryRayStepSizeCommand refused: non-finite",
      true },
    { "secondary step infinite",
      Batch().id(35).f(kInf),
      "SetSecondaryRayStepSizeCommand refused: non-finite",
      true },
    { "ray-march mode unknown",
      Batch().id(36).i(2),
      "SetRayMarchModeCommand refused: mode 2 is neither -1 (path tracer), 0 (composite) nor 1 (maximum "
      "intensity)",
      false },
    { "ray-march mode negative", Batch().id(36).i(-2), "SetRayMarchModeCommand refused: mode -2", false },
    { "render iterations negative",
      Batch().id(13).i(-1),
      "SetRenderIterationsCommand refused: iterations -1 is outside 0 to 100000",
      true },
    { "render iterations huge",
      Batch().id(13).i(2000000000),
      "SetRenderIterationsCommand refused: iterations 2000000000",
      true },
  };
}

// Shows that a refused command has no side effect at all and is reported twice with the same
// words, once in the log and once in the list meant for the client.
TEST_P(RefusalTable, OneWarningAndNoChange)
{
  const RefusalCase& c = GetParam();
  if (c.withVolume) {
    loadVolume();
  }
  settings.dirtyFlags.ClearAll();
  settings.iterationCount = 7;
  // Taken after the flags are cleared and the count is set to 7, so a raised bit or a restart
  // during the refused command is a difference too.
  const Snapshot before = snapshot(scene, camera, settings, renderer);
  LogCapture log;
  run(c.batch);
  const auto warn = linesWithPrefix(log, "warning: ");
  ASSERT_EQ(warn.size(), 1u);
  // The table holds the beginning of the warning, so a match at position 0 is enough and the
  // wording after it may change. The number of warnings is exact, however.
  EXPECT_EQ(warn[0].rfind(c.warning, 0), 0u) << warn[0];
  EXPECT_TRUE(snapshot(scene, camera, settings, renderer) == before);
  // The same refusal goes to the client: the command's client name, its index, and the
  // warning's reason.
  ASSERT_EQ(ctx.refusals.entries().size(), 1u);
  // The two reports use different names for one command: the client sees clientName, such as
  // DENSITY, and the log shows className, such as SetDensityCommand. Both are looked up by id,
  // which requires the entries of the command table to stand in id order.
  const CommandRefusal& r = ctx.refusals.entries()[0];
  const int32_t id = int32_t(c.batch.bytes()[3]);
  EXPECT_EQ(r.command.toStdString(), kCommandSet[size_t(id)].clientName);
  EXPECT_EQ(r.index, 0);
  // Rebuilding the log line from the client's reason proves that the two texts are the same,
  // including the part that the table's shortened warning doesn't cover.
  EXPECT_EQ(std::string(kCommandSet[size_t(id)].className) + " refused: " + r.reason.toStdString(), warn[0]);
}

// The names are cleaned as for the effect table. A minus sign becomes an underscore as well, so
// "light index -1" turns into "light_index__1", with two underscores.
INSTANTIATE_TEST_SUITE_P(Commands,
                         RefusalTable,
                         ::testing::ValuesIn(refusalCases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (!isalnum(static_cast<unsigned char>(ch))) {
                               ch = '_';
                             }
                           }
                           return n;
                         });

TEST_F(CommandExec, BatchGoesOnAfterARefusedCommand)
{
  loadVolume();
  // The first command names slot 40 and is refused. The density after it still has to arrive, as a
  // refusal ends that one command and not the batch.
  run(Batch().id(10).i(40).f(1).f(1).f(1).f(1).id(17).f(3.0f));
  EXPECT_FLOAT_EQ(settings.densityScale, 3.0f);
}

TEST_F(CommandExec, WithoutRendererResolutionStillSetsTheFilm)
{
  // With no renderer there is no size limit to ask for, so a width of 20000, which the fake would
  // refuse, is accepted and stored in the film. The stream-mode command that follows has nothing
  // but the renderer to act on and must cope with the null pointer.
  ctx.renderer = nullptr;
  run(Batch().id(16).i(20000).i(30).id(14).i(1));
  EXPECT_EQ(camera.m_film.m_width, 20000);
  EXPECT_EQ(camera.m_film.m_height, 30);
}

TEST_F(CommandExec, ContextWithoutStateIsRefusedForEveryCommand)
{
  // A default context points to no state, so each command has to test its pointers before it uses
  // them. The commands are executed directly and not through run(), which would supply the
  // fixture's context.
  ExecutionContext empty;
  Batch all;
  for (const CommandInfo& info : kCommandSet) {
    all.id(info.id);
    // Builds the arguments from the type letters in the command table: i is an integer, f a float
    // and the remaining one a string. A command added to the table is thus covered here without a
    // change to this test.
    for (const char* p = info.args; *p; ++p) {
      if (*p == 'i') {
        all.i(0);
      } else if (*p == 'f') {
        all.f(0.5f);
      } else {
        all.s("/");
      }
    }
  }
  LogCapture log;
  for (auto& command : parseBatch(all.bytes())) {
    command->execute(&empty);
  }
  EXPECT_TRUE(empty.message.isEmpty());
  // Every command that acts on state says it had none to act on.
  EXPECT_GE(linesWithPrefix(log, "warning: ").size(), 30u);
}

// The error reply of a batch: one JSON object naming each refusal, bounded in size.
TEST(CommandRefusalsReply, NamesEachRefusalAndStaysBounded)
{
  // With nothing refused, the reply is an empty string and not an empty JSON object, so a batch
  // that went well yields no error text.
  CommandRefusals refusals;
  EXPECT_TRUE(refusals.empty());
  EXPECT_TRUE(refusals.toJson().isEmpty());
  // Sets the position that the following entries carry. The positions 2 and 5 need not be
  // consecutive, as commands that succeed add no entry.
  refusals.beginCommand(2);
  // The quotation marks in the path check that it is escaped in the JSON text; the parsed reply
  // has to give back exactly this path.
  refusals.addWithPath("LoadOmeTifCommand", "no such file", "/data/\"cells\".tif");
  refusals.beginCommand(5);
  refusals.add("SetDensityCommand", "density -1 is not a finite value of at least 0");
  QJsonParseError error;
  QJsonObject reply = QJsonDocument::fromJson(refusals.toJson().toUtf8(), &error).object();
  ASSERT_EQ(error.error, QJsonParseError::NoError);
  // The count of omitted entries appears in the reply only when some were left out, so here
  // "errors" is the one key.
  EXPECT_EQ(reply.keys(), QStringList{ "errors" });
  const QJsonArray errors = reply["errors"].toArray();
  ASSERT_EQ(errors.size(), 2);
  EXPECT_EQ(errors[0].toObject(),
            (QJsonObject{ { "command", "LOAD_OME_TIF" },
                          { "index", 2 },
                          { "reason", "no such file" },
                          { "path", "/data/\"cells\".tif" } }));
  EXPECT_EQ(errors[1].toObject(),
            (QJsonObject{ { "command", "DENSITY" },
                          { "index", 5 },
                          { "reason", "density -1 is not a finite value of at least 0" } }));

  // A batch of many refused commands: the first kMaxEntries are named, the rest counted.
  refusals.clear();
  // Both limits are tried at once: 1000 commands more than the list holds, and paths of 100000
  // bytes, far longer than what an entry keeps. Together they bound the size of the reply however
  // large the batch is.
  const size_t total = CommandRefusals::kMaxEntries + 1000;
  for (size_t i = 0; i < total; ++i) {
    refusals.beginCommand(int(i));
    refusals.addWithPath("LoadOmeTifCommand", "no such file", std::string(100000, 'a'));
  }
  // The entries past the limit are counted but not stored, so the list stops at its maximum and
  // the remaining 1000 show up as a number.
  EXPECT_EQ(refusals.entries().size(), CommandRefusals::kMaxEntries);
  EXPECT_EQ(refusals.omitted(), 1000u);
  reply = QJsonDocument::fromJson(refusals.toJson().toUtf8()).object();
  EXPECT_EQ(reply["omitted"].toInt(), 1000);
  EXPECT_EQ(reply["errors"].toArray().last().toObject()["path"].toString().size(),
            int(CommandRefusals::kMaxPathBytes));
}

// ---------------------------------------------------------------------------------
// Volume load

class LoadCommand : public CommandExec
{
protected:
  // Writes a file of 12 x 10 x 3 voxels and returns its path. The check is an EXPECT because the
  // ASSERT macros return without a value and can't be used in a function that returns a string. If
  // the writing fails, the test goes on and fails again at the load.
  std::string writeVolume(const QString& name, uint32_t channels, const QStringList& names, float pz = 2.0f)
  {
    const std::string path = dir.filePath(name).toStdString();
    EXPECT_TRUE(writeTestOmeTiff(path, 12, 10, 3, channels, names, 0.5f, 0.1f, pz));
    return path;
  }

  // A directory of its own for each test, removed with the fixture. Paths therefore differ from
  // test to test even where the file names are alike.
  QTemporaryDir dir;
};

TEST_F(LoadCommand, FiveChannelsShowThreeAndReply)
{
  const std::string path = writeVolume("five.ome.tif", 5, { "DNA", "Membrane", "Actin", "Tubulin", "Golgi" });
  // Sets the values that the load has to replace to something else first: all slots on, opacity
  // 0.5 and a count of 9. Otherwise settings that merely stayed as they were could pass for the
  // work of the command.
  scene.enabled.fill(true);
  scene.opacity.fill(0.5f);
  settings.iterationCount = 9;
  run(Batch().id(2).s(path));

  ASSERT_TRUE(scene.volume);
  EXPECT_EQ(scene.volume->sizeC(), 5u);
  // The load turns on the first three channels and turns off the others, and gives all five full
  // opacity.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(scene.enabled[i], i < 3) << i;
    EXPECT_FLOAT_EQ(scene.opacity[i], 1.0f) << i;
  }
  EXPECT_EQ(settings.iterationCount, 0);
  // The volume is thin in y (10 x 0.1 against 12 x 0.5 and 3 x 2): its density and march
  // steps are fitted to it, which raises RenderParamsDirty too.
  EXPECT_EQ(settings.dirtyFlags.GetBits(), CameraDirty | VolumeDataDirty | ChannelsDirty | RenderParamsDirty);
  // The expected density and step come from the same fitting function applied to fresh settings,
  // so the test checks that the load performs the fit and doesn't repeat its formulas.
  RenderSettings fitted;
  fitSettingsToVolume(*scene.volume, fitted);
  EXPECT_FLOAT_EQ(settings.densityScale, fitted.densityScale);
  EXPECT_FLOAT_EQ(settings.primaryStepSize, fitted.primaryStepSize);
  // Unlike a change of the voxel scale, a load does frame the camera, so the target is the centre
  // of the new box and the camera holds a copy of that box.
  const glm::vec3 centre = scene.boundingBox.center();
  EXPECT_VEC3(camera.m_target, centre.x, centre.y, centre.z);
  EXPECT_VEC3(
    camera.m_sceneBoundingBox.max, scene.boundingBox.max.x, scene.boundingBox.max.y, scene.boundingBox.max.z);

  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].contains("\n    \"")) << "indented JSON expected";
  QJsonParseError error;
  const QJsonObject reply = QJsonDocument::fromJson(replies[0].toUtf8(), &error).object();
  ASSERT_EQ(error.error, QJsonParseError::NoError);
  // The exact number of keys makes a field that is added to or dropped from the reply fail here,
  // even if it has no check of its own below.
  EXPECT_EQ(reply.size(), 12);
  EXPECT_EQ(reply["pixel_size_unit"].toString(), QString::fromUtf8("\u00b5m"));
  EXPECT_EQ(reply["commandId"].toInt(), 2);
  EXPECT_EQ(reply["x"].toInt(), 12);
  EXPECT_EQ(reply["y"].toInt(), 10);
  EXPECT_EQ(reply["z"].toInt(), 3);
  EXPECT_EQ(reply["c"].toInt(), 5);
  EXPECT_EQ(reply["t"].toInt(), 1);
  EXPECT_DOUBLE_EQ(reply["pixel_size_x"].toDouble(), 0.5);
  // Sizes are single precision; the reply carries their shortest decimal form.
  EXPECT_DOUBLE_EQ(reply["pixel_size_y"].toDouble(), 0.1);
  EXPECT_TRUE(replies[0].contains("\"pixel_size_y\": 0.1,")) << replies[0].toStdString();
  EXPECT_DOUBLE_EQ(reply["pixel_size_z"].toDouble(), 2.0);
  const QJsonArray names = reply["channel_names"].toArray();
  const QJsonArray maxima = reply["channel_max_intensity"].toArray();
  ASSERT_EQ(names.size(), 5);
  ASSERT_EQ(maxima.size(), 5);
  EXPECT_EQ(names[0].toString(), "DNA");
  EXPECT_EQ(names[4].toString(), "Golgi");
  for (int i = 0; i < 5; ++i) {
    // The maxima have to be JSON numbers and not text, and they stand in channel order, so entry i
    // belongs to name i.
    EXPECT_TRUE(maxima[i].isDouble());
    EXPECT_EQ(maxima[i].toInt(), int(scene.volume->channel(uint32_t(i))->max)) << i;
  }
  // testSample's largest value in channel 4: 96 × 5 + 200.
  EXPECT_EQ(maxima[4].toInt(), 680);
}

TEST_F(LoadCommand, MissingOrUnreadablePathIsRefusedAndChangesNothing)
{
  // A volume is loaded beforehand so that there is something to lose: a failed load has to leave
  // the old volume, its lookup tables and the camera in place.
  loadVolume();
  const std::string notTiff = dir.filePath("notes.txt").toStdString();
  {
    QFile f(QString::fromStdString(notTiff));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a tiff");
  }
  settings.dirtyFlags.ClearAll();
  const Snapshot before = snapshot(scene, camera, settings, renderer);
  // The address is kept in addition to the snapshot. It would also reveal a volume that had been
  // replaced by another with equal contents.
  const ImageXYZC* volume = scene.volume.get();
  const struct
  {
    std::string path;
    const char* reason;
  } cases[] = {
    { std::string(), "empty path" },
    { dir.filePath("missing.ome.tif").toStdString(), "no such file" },
    { "surely-missing-relative.ome.tif",
      "no such file (a relative path is read from the server's working directory)" },
    { notTiff, "not a TIFF file, or it cannot be read" },
    { dir.path().toStdString(), "a directory, not a volume file" },
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    LogCapture log;
    // The redraw in front moves the load to position 1, so a report that gave 0 for every command
    // would be noticed.
    run(Batch().id(15).id(2).s(k.path));
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(scene.volume.get(), volume);
    ASSERT_EQ(ctx.refusals.entries().size(), 1u);
    const CommandRefusal& r = ctx.refusals.entries()[0];
    EXPECT_EQ(r.command, "LOAD_OME_TIF");
    // The client gets the reason and the path in separate fields, whereas the log line joins them,
    // with the path in quotation marks. The path is returned as it was sent, and an empty one
    // still counts as present.
    EXPECT_EQ(r.index, 1);
    EXPECT_EQ(r.reason.toStdString(), k.reason);
    EXPECT_TRUE(r.hasPath);
    EXPECT_EQ(r.path.toStdString(), k.path);
    const auto warn = linesWithPrefix(log, "warning: LoadOmeTifCommand");
    EXPECT_EQ(warn, std::vector<std::string>{ " refused: " + std::string(k.reason) + ": '" + k.path + "'" });
  }
  EXPECT_TRUE(snapshot(scene, camera, settings, renderer) == before);
}

// A FIFO would block the render thread in open() until a writer came; a device may
// never end. Both are refused before the reader sees them.
TEST_F(LoadCommand, FifoAndDevicePathsAreRefused)
{
  // As in the test before, a loaded volume makes any change by the refused commands visible in the
  // snapshot.
  loadVolume();
  const std::string fifo = dir.filePath("pipe.ome.tif").toStdString();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Should the command ever open the FIFO, this writer lets it go on (to an empty
  // read) so that the test fails instead of hanging.
  std::atomic<bool> done{ false };
  // Opening a FIFO for writing with O_NONBLOCK fails at once while nobody reads from it, so the
  // loop just tries again every 10 ms. If a reader is waiting, the open succeeds, and the
  // immediate close gives that reader an end of file. The flag is atomic because the two threads
  // share it.
  std::thread unblock([&] {
    while (!done) {
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  settings.dirtyFlags.ClearAll();
  const Snapshot before = snapshot(scene, camera, settings, renderer);
  // The two paths are turned away on different grounds: the FIFO because of its file type, and
  // /dev/zero because of the directory it is in, as the reasons show.
  const std::pair<std::string, std::string> cases[] = {
    { fifo, "not a regular file" },
    { "/dev/zero", "files under /proc, /sys and /dev are never loaded" },
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    LogCapture log;
    run(Batch().id(2).s(path));
    const auto warn = linesWithPrefix(log, "warning: ");
    EXPECT_EQ(warn, std::vector<std::string>{ "LoadOmeTifCommand refused: " + reason + ": '" + path + "'" });
    EXPECT_TRUE(replies.empty());
    EXPECT_TRUE(snapshot(scene, camera, settings, renderer) == before);
  }
  // The flag has to be set before the join, or the thread would loop on and the join would not
  // return. Between the thread's start and this point the checks are EXPECTs: an ASSERT would
  // leave the function early and destroy a thread that is still joinable, which ends the whole
  // program.
  done = true;
  unblock.join();
}

// Existence is tested on the text up to the first zero byte.
// Whatever follows a zero byte would be cut off by every file-system call, so such a
// path names a different file than it spells: refused, even when its first part exists.
TEST_F(LoadCommand, PathWithAZeroByteIsRefused)
{
  const std::string path = writeVolume("nul.ome.tif", 2, { "a", "b" });
  LogCapture log;
  // The length is given because the text starts with a zero byte, at which a plain C string would
  // end: one zero byte and the eight letters of "trailing" make 9. The part before it is a valid
  // volume file, so a command that stopped reading at the zero would load it and fail the next
  // check.
  run(Batch().id(2).s(path + std::string("\0trailing", 9)));
  EXPECT_FALSE(scene.volume);
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(linesWithPrefix(log, "warning: "),
            std::vector<std::string>{ "LoadOmeTifCommand refused: the path contains a NUL byte: '" + path +
                                      "\\x00trailing'" });
}

TEST_F(LoadCommand, MoreThan32ChannelsTouchOnly32Slots)
{
  // The image has more channels than the scene has slots. Slot 31, the last one, is enabled in the
  // same batch to show that it can be used after such a load.
  const std::string path = writeVolume("many.ome.tif", 40, {});
  run(Batch().id(2).s(path).id(20).i(31).i(1));
  ASSERT_TRUE(scene.volume);
  EXPECT_EQ(scene.volume->sizeC(), 40u);
  // Slots 0 to 2 are on from the load, slot 3 is off, and slot 31 is on because of the second
  // command. Filling the slots by the image's channel count would write past the end of the
  // arrays.
  EXPECT_TRUE(scene.enabled[2]);
  EXPECT_FALSE(scene.enabled[3]);
  EXPECT_TRUE(scene.enabled[31]);
  ASSERT_EQ(replies.size(), 1u);
  const QJsonObject reply = QJsonDocument::fromJson(replies[0].toUtf8()).object();
  EXPECT_EQ(reply["c"].toInt(), 40);
  // The file was written without channel names, yet the reply has one entry for each of the 40
  // channels, so a client can index the names by channel.
  EXPECT_EQ(reply["channel_names"].toArray().size(), 40);
  // Lookup-table commands reach every image channel, also those without a slot.
  run(Batch().id(21).i(39).f(0.5f).f(0.5f));
  EXPECT_FLOAT_EQ(scene.volume->channel(39)->window, 0.5f);
}

// Two clients that load one cached path see the same samples but keep their own
// lookup tables and voxel sizes; the cached image itself is never changed.
TEST_F(LoadCommand, ClientsSharingACachedVolumeStayIndependent)
{
  const std::string path = writeVolume("shared.ome.tif", 3, { "a", "b", "c" });
  // Loads the image into the cache, from which the two load commands below take it. The test holds
  // this pointer to compare the clients' images with the cached one.
  const std::shared_ptr<ImageXYZC> cached = TiffVolumeReader::loadVolume(path, true);
  ASSERT_TRUE(cached);
  // A copy and not a reference, taken before any command runs. A reference would follow a change
  // to the cached table and hide it.
  const std::vector<float> cachedLut = cached->channel(0)->lut;
  const float cachedWindow = cached->channel(0)->window;

  // The second client, with settings, scene and camera of its own. It is given no renderer, which
  // the load command doesn't need.
  RenderSettings otherSettings;
  Scene otherScene;
  Camera otherCamera;
  otherScene.initLights();
  ExecutionContext other;
  other.renderSettings = &otherSettings;
  other.scene = &otherScene;
  other.camera = &otherCamera;

  run(Batch().id(2).s(path));
  // Executed by hand because run() is tied to the fixture's context, and this load belongs to the
  // other client.
  for (auto& command : parseBatch(Batch().id(2).s(path).bytes())) {
    command->execute(&other);
  }
  ASSERT_TRUE(scene.volume);
  ASSERT_TRUE(otherScene.volume);
  // Each client gets an image object of its own, but the sample data and the histogram are the
  // same memory as in the cached one. So another client costs little, and its lookup tables,
  // window and voxel sizes can still be changed alone.
  EXPECT_NE(scene.volume.get(), otherScene.volume.get());
  EXPECT_NE(scene.volume.get(), cached.get());
  EXPECT_EQ(scene.volume->data(), cached->data());
  EXPECT_EQ(otherScene.volume->data(), cached->data());
  EXPECT_EQ(scene.volume->channel(0)->histogram, cached->channel(0)->histogram);
  // Loading the path again returns the very object from before, so the commands have not replaced
  // the cache entry with one of their copies.
  EXPECT_EQ(TiffVolumeReader::loadVolume(path, false).get(), cached.get());

  // Changes the three things a client owns: the window of channel 0, the table of channel 1
  // through an automatic method, and the voxel size.
  run(Batch().id(21).i(0).f(0.2f).f(0.9f).id(31).i(1).i(3).id(30).f(1).f(1).f(5));
  EXPECT_FLOAT_EQ(scene.volume->channel(0)->window, 0.2f);
  EXPECT_FLOAT_EQ(scene.volume->physicalSizeZ(), 5.0f);

  // Both the other client's image and the cached one have to be as they were: the original table
  // and window in channel 0, a table in channel 1 that differs from the changed one, and the z
  // size of 2 from the file.
  for (const ImageXYZC* untouched : { otherScene.volume.get(), cached.get() }) {
    EXPECT_EQ(untouched->channel(0)->lut, cachedLut);
    EXPECT_FLOAT_EQ(untouched->channel(0)->window, cachedWindow);
    EXPECT_NE(untouched->channel(1)->lut, scene.volume->channel(1)->lut);
    EXPECT_FLOAT_EQ(untouched->physicalSizeZ(), 2.0f);
  }
  // The boxes are derived from each client's own voxel sizes. The other client has extents 6, 1
  // and 6, so its box reaches 1 in x; after the scale of 1, 1 and 5 the extents here are 12, 10
  // and 15, and x reaches 12 / 15 = 0.8.
  EXPECT_NE(otherScene.boundingBox.max.x, scene.boundingBox.max.x);
}

} // namespace

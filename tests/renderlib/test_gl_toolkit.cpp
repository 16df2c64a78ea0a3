/*
 * Runs the GL helper classes against a real context and judges them by two kinds of evidence:
 * pixels or object names read back from GL, and the lines a LogCapture collected while the helper
 * ran. The GlToolkit fixture supplies the context, switches the checks on and empties the error
 * flag, so each of its tests starts from the same state. The plain TEST cases need no context,
 * since they compare text or replace glGetError. A capture has to exist before the call it
 * observes. Tests that change the check switch or the glGetError pointer put it back themselves.
 */
#include "renderlib/gl/Gl.h"

#include "renderlib/gl/Framebuffer.h"
#include "renderlib/gl/GLCopyShader.h"
#include "renderlib/gl/GLError.h"
#include "renderlib/gl/GLObject.h"
#include "renderlib/gl/GLTimer.h"
#include "renderlib/gl/Image2D.h"
#include "renderlib/gl/RectImage2D.h"
#include "renderlib/gl/ShaderBuild.h"

#include "support/GlTestContext.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Returns copies in the order they were logged, so callers can check the count and the sequence;
// no match gives an empty vector.
std::vector<std::string>
linesContaining(const LogCapture& log, const std::string& text)
{
  std::vector<std::string> out;
  for (const auto& l : log.lines()) {
    if (l.find(text) != std::string::npos) {
      out.push_back(l);
    }
  }
  return out;
}

// The context is a member, so it is built before SetUp asks whether it is valid, and it outlives
// the GL objects that a test body holds as locals.
class GlToolkit : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!gl.isValid()) {
      GTEST_SKIP() << "no OpenGL 3.3 core context";
    }
    // The switch is not part of the fixture object, so it is set again for each test.
    setGLChecksEnabled(true);
    // Errors left over from creating the context would otherwise be reported by the first check in
    // the test.
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  GlTestContext gl;
};

// The last row is one past the named codes and falls back to decimal: 0x507 = 5 * 256 + 7 = 1287.
TEST(GlErrorNames, CodesAndStatuses)
{
  const struct
  {
    unsigned int code;
    const char* name;
  } cases[] = { { 0x500, "Invalid enum" },
                { 0x501, "Invalid value" },
                { 0x502, "Invalid operation" },
                { 0x503, "Stack overflow" },
                { 0x504, "Stack underflow" },
                { 0x505, "Out of memory" },
                { 0x506, "Invalid framebuffer operation" },
                { 0x507, "Unknown (1287)" } };
  for (const auto& c : cases) {
    EXPECT_EQ(glErrorName(c.code), c.name) << c.code;
  }
  EXPECT_EQ(framebufferStatusName(GL_FRAMEBUFFER_UNSUPPORTED), "GL_FRAMEBUFFER_UNSUPPORTED");
  // An unknown status is printed as a signed number, so all bits set reads as -1.
  EXPECT_EQ(framebufferStatusName(0xFFFFFFFFu), "Unknown -1");
  EXPECT_EQ(framebufferStatusName(12), "Unknown 12");
}

// Mesa keeps a single error flag, so a real driver cannot queue two errors; a
// stand-in for the loader's glGetError entry point plays a driver that does.
std::vector<GLenum> g_fakeErrors;
// Hands out the oldest error first and then GL_NO_ERROR, which is what lets a draining loop end.
// The calling convention has to match the loader's pointer type.
GLenum EPOXY_CALLSPEC
fakeGetError()
{
  if (g_fakeErrors.empty()) {
    return GL_NO_ERROR;
  }
  const GLenum e = g_fakeErrors.front();
  g_fakeErrors.erase(g_fakeErrors.begin());
  return e;
}

TEST(GlErrorDrain, TwoQueuedErrorsGiveTwoRecordsInOrder)
{
  LogCapture log;
  // The loader's entry point is a global pointer. It is put back straight after the one call,
  // before an ASSERT can leave the test, or later tests would read the fake queue.
  auto realGetError = epoxy_glGetError;
  epoxy_glGetError = fakeGetError;
  // One code with a name and one without, so the order of the two records can be told from their
  // text.
  g_fakeErrors = { GL_INVALID_ENUM, 0x507 };
  CheckGLError("two errors");
  epoxy_glGetError = realGetError;
  const auto lines = linesContaining(log, "GL error (two errors) :");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "debug: GL error (two errors) :Invalid enum");
  EXPECT_EQ(lines[1], "debug: GL error (two errors) :Unknown (1287)");
  EXPECT_TRUE(g_fakeErrors.empty());
}

TEST_F(GlToolkit, RealErrorIsDrained)
{
  LogCapture log;
  // 0xFFFF is no capability, so glEnable does nothing but raise GL_INVALID_ENUM.
  glEnable(0xFFFF);
  CheckGLError("real");
  EXPECT_EQ(linesContaining(log, "debug: GL error (real) :Invalid enum").size(), 1u);
  // Reading an error clears it, so a clean flag here shows that the check consumed it.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlToolkit, SwitchOffMakesChecksSilent)
{
  LogCapture log;
  setGLChecksEnabled(false);
  glEnable(0xFFFF);
  // While switched off, the check must not even call glGetError: that would clear the flag, and
  // the check named "after" would find nothing.
  CheckGLError("silenced");
  CheckFramebufferStatus("silenced");
  setGLChecksEnabled(true);
  EXPECT_TRUE(linesContaining(log, "silenced").empty());
  // The error stays queued for the next check that is on.
  CheckGLError("after");
  EXPECT_EQ(linesContaining(log, "GL error (after) :Invalid enum").size(), 1u);
}

TEST_F(GlToolkit, FramebufferWithoutAttachmentsIsMissingAttachment)
{
  LogCapture log;
  {
    const GLFramebufferName fbo = GLFramebufferName::create();
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // The object is bound but has nothing attached, which GL reports as a missing attachment.
    CheckFramebufferStatus("empty fbo");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  EXPECT_TRUE(log.contains(
    "debug: Framebuffer not complete! Error code: GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT"));
}

TEST_F(GlToolkit, FramebufferIsCreatedBoundAndComplete)
{
  LogCapture log;
  {
    // The constructor leaves the new framebuffer bound, so the clear and the read below both go to
    // it without a bind here.
    Framebuffer fb(8, 4, GL_RGBA8);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), fb.id());
    glViewport(0, 0, 8, 4);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Reads from the framebuffer that is bound, so it has to come before the unbind at the end of
    // the block.
    const QImage img = GlTestContext::readPixelsRGBA8(8, 4);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 8; ++x) {
        ASSERT_EQ(img.pixel(x, y), qRgba(0, 255, 0, 255)) << x << "," << y;
      }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  EXPECT_TRUE(linesContaining(log, "Framebuffer not complete").empty());
  EXPECT_TRUE(linesContaining(log, "GL error").empty());
}

TEST_F(GlToolkit, RectImage2DShowsRowZeroAtTheTop)
{
  // Row 0 of the texture red, last row blue.
  const int w = 4, h = 4;
  // A component sits at (row * w + x) * 4 + component. Blue of the first texel in the last row is
  // (3 * 4 + 0) * 4 + 2 = 50.
  std::vector<unsigned char> texels(w * h * 4, 0);
  for (int x = 0; x < w; ++x) {
    texels[(0 * w + x) * 4 + 0] = 255;
    texels[(0 * w + x) * 4 + 3] = 255;
    texels[((h - 1) * w + x) * 4 + 2] = 255;
    texels[((h - 1) * w + x) * 4 + 3] = 255;
  }
  GLTexture tex = GLTexture::create();
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  // Only level 0 exists, and the default minifying filter expects mipmaps, which would leave the
  // texture incomplete. Nearest sampling also keeps red and blue from mixing with the black rows
  // between them.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);

  LogCapture log;
  const int vw = 16, vh = 16;
  {
    Framebuffer target(vw, vh, GL_RGBA8);
    glViewport(0, 0, vw, vh);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    RectImage2D blit;
    blit.draw(tex);
    // glReadPixels row 0 is the bottom of the viewport; the top of the screen is the
    // last row read.
    const QImage img = GlTestContext::readPixelsRGBA8(vw, vh).mirrored(false, true);
    // Each texel covers 4 x 4 pixels of the viewport, so image row 0 falls in texture row 0 and
    // image row 15 in texture row 3.
    EXPECT_EQ(img.pixel(vw / 2, 0), qRgba(255, 0, 0, 255));
    EXPECT_EQ(img.pixel(vw / 2, vh - 1), qRgba(0, 0, 255, 255));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  tex.reset();
  EXPECT_TRUE(linesContaining(log, "GL error").empty());
  // Searching for the shader's name catches a compile or link message even when the pixels happen
  // to be right.
  EXPECT_TRUE(linesContaining(log, "V330GLImageShader2DnoLut").empty());
}

TEST_F(GlToolkit, CopyShaderCopiesThroughFullScreenQuad)
{
  LogCapture log;
  {
    Framebuffer source(8, 8, GL_RGBA32F);
    glViewport(0, 0, 8, 8);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Created after source and therefore the bound one: the quad is drawn into dest while source
    // is only sampled.
    Framebuffer dest(8, 8, GL_RGBA8);
    // Cleared to a colour unlike the source, so a quad that draws nothing cannot pass.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);

    FSQ quad;
    // With the identity matrix, -1 to 1 on both axes covers the whole viewport.
    quad.create(glm::vec2(-1, 1), glm::vec2(-1, 1));
    quad.init();
    GLCopyShader copy;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source.colorTextureId());
    copy.bind();
    // Uniforms are written to the program in use, so this follows bind.
    copy.setShadingUniforms();
    quad.render(glm::mat4(1.0f));
    copy.release();
    const QImage img = GlTestContext::readPixelsRGBA8(8, 8);
    const QRgb p = img.pixel(3, 5);
    // 0.25 * 255 = 63.75, 0.5 * 255 = 127.5 and 0.75 * 255 = 191.25; the tolerance of 1 allows
    // either rounding of the half.
    EXPECT_NEAR(qRed(p), 64, 1);
    EXPECT_NEAR(qGreen(p), 128, 1);
    EXPECT_NEAR(qBlue(p), 191, 1);
    EXPECT_EQ(qAlpha(p), 255);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  EXPECT_TRUE(linesContaining(log, "GLCopyShader").empty());
  EXPECT_TRUE(linesContaining(log, "GL error").empty());
}

// Stages as the build flattens them: source string 0 is the program file, the
// markers number every line.
const char* const kProbeVertFiles[] = { "probe.vert.glsl" };
const char* const kProbeFragFiles[] = { "probe.frag.glsl", "common/piece.glsl" };
const ShaderSource kProbeVert = { "probe.vert.glsl",
                                  "#version 330 core\n#line 2 0\nvoid main() { gl_Position = vec4(0.0); }\n",
                                  kProbeVertFiles,
                                  1 };
// Compiles only with NEEDED defined.
const ShaderSource kProbeFrag = {
  "probe.frag.glsl",
  "#version 330 core\n#line 2 0\nout vec4 c;\n#line 1 1\n#ifndef NEEDED\n"
  "#error NEEDED is not defined\n#endif\n#line 3 0\nvoid main() { c = vec4(1.0); }\n",
  kProbeFragFiles,
  2
};

TEST_F(GlToolkit, BrokenProgramLogsThePrefixedFailures)
{
  LogCapture log;
  GLProgram program;
  GLShader vs(GLShader::Vertex);
  GLShader fs(GLShader::Fragment);
  const char* const files[] = { "broken.vert.glsl" };
  const ShaderSource brokenVert = { "broken.vert.glsl", "#version 330 core\nnot glsl", files, 1 };
  // Both stages fail, each for its own reason: the vertex text is not GLSL, and no define is
  // passed for the fragment stage. One call has to report both, so the build may not stop at the
  // first failure.
  EXPECT_FALSE(buildShaderProgram(program, vs, brokenVert, fs, kProbeFrag, "Probe"));
  EXPECT_TRUE(log.contains("error: Probe: Failed to compile vertex shader broken.vert.glsl"));
  EXPECT_TRUE(log.contains("error: Probe: Failed to compile fragment shader probe.frag.glsl"));
  // Each message names the file and line it points at.
  EXPECT_TRUE(log.contains("common/piece.glsl:2(1): preprocessor error: #error NEEDED is not defined"));
  EXPECT_TRUE(log.contains("error: Probe: Failed to link shader program"));
  // Still usable: a missing uniform reads as -1.
  EXPECT_EQ(program.uniformLocation("anything"), -1);
}

TEST_F(GlToolkit, ObjectOwnersDeleteOnceAndMoveOwnership)
{
  GLTexture a = GLTexture::create();
  ASSERT_NE(a.id(), 0u);
  glBindTexture(GL_TEXTURE_2D, a); // a name becomes a texture when first bound
  glBindTexture(GL_TEXTURE_2D, 0);
  // The raw name is kept because the owners lose it as they are moved from, and GL can still be
  // asked about it.
  const GLuint name = a;
  EXPECT_TRUE(glIsTexture(name));

  GLTexture b = std::move(a);
  EXPECT_EQ(a.id(), 0u);
  EXPECT_EQ(b.id(), name);
  a.reset(); // empty: no GL call, the texture lives on in b
  EXPECT_TRUE(glIsTexture(name));

  GLTexture c = GLTexture::create();
  glBindTexture(GL_TEXTURE_2D, c);
  glBindTexture(GL_TEXTURE_2D, 0);
  const GLuint other = c;
  c = std::move(b); // deletes c's own texture, takes b's
  EXPECT_FALSE(glIsTexture(other));
  EXPECT_EQ(c.id(), name);
  c.reset();
  EXPECT_FALSE(glIsTexture(name));
  EXPECT_EQ(c.id(), 0u);

  // abandon() forgets without deleting; the context frees the name when it goes.
  GLBuffer kept = GLBuffer::create();
  glBindBuffer(GL_ARRAY_BUFFER, kept);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Gives the name back to the caller and leaves the owner empty, so its destructor has nothing to
  // delete.
  const GLuint keptName = kept.abandon();
  EXPECT_EQ(kept.id(), 0u);
  EXPECT_TRUE(glIsBuffer(keptName));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlToolkit, BindingGuardRestoresTheCallersFramebuffer)
{
  Framebuffer caller(4, 4, GL_RGBA8);
  {
    // Remembers the binding when constructed and restores it when destroyed.
    FramebufferBindingGuard keep;
    EXPECT_EQ(keep.previous(), caller.id());
    // Declared after keep, so it is destroyed first. Deleting a bound framebuffer sets the binding
    // to 0, and only then does the guard put the caller's back; the other order would leave 0
    // bound.
    Framebuffer inner(2, 2, GL_RGBA8); // binds itself
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), inner.id());
  }
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), caller.id());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(GlToolkit, CompileErrorsNameTheIncludedFileAndLine)
{
  // An undeclared name on line 3 of an included file, after a marker back to the
  // program file's numbering.
  const ShaderSource undeclared = { "probe.frag.glsl",
                                    "#version 330 core\n#line 2 0\nout vec4 c;\n#line 1 1\nfloat f()\n{\n"
                                    "  return missingName;\n}\n#line 3 0\nvoid main() { c = vec4(f()); }\n",
                                    kProbeFragFiles,
                                    2 };
  LogCapture log;
  GLProgram program;
  GLShader vs(GLShader::Vertex);
  GLShader fs(GLShader::Fragment);
  // The vertex stage is valid here, so the failure comes from the fragment stage alone.
  EXPECT_FALSE(buildShaderProgram(program, vs, kProbeVert, fs, undeclared, "Probe"));
  const std::vector<std::string> lines = linesContaining(log, "missingName");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("common/piece.glsl:3"), std::string::npos) << lines.back();
}

TEST_F(GlToolkit, DefinesReachTheFragmentStage)
{
  LogCapture log;
  GLProgram program;
  GLShader vs(GLShader::Vertex);
  GLShader fs(GLShader::Fragment);
  // The same fragment source fails without this define, so success shows that the define reached
  // the compiler.
  EXPECT_TRUE(buildShaderProgram(program, vs, kProbeVert, fs, kProbeFrag, "Probe", { "NEEDED" }));
  EXPECT_TRUE(linesContaining(log, "Probe").empty());
}

TEST(ShaderText, DefinesGoRightAfterTheVersionLine)
{
  EXPECT_EQ(shaderTextWithDefines(kProbeVert, {}), kProbeVert.text);
  EXPECT_EQ(
    shaderTextWithDefines(kProbeVert, { "A", "B 2" }),
    "#version 330 core\n#define A\n#define B 2\n#line 2 0\nvoid main() { gl_Position = vec4(0.0); }\n");
  const char* const files[] = { "one_line.frag.glsl" };
  const ShaderSource oneLine = { "one_line.frag.glsl", "#version 330 core", files, 1 };
  // The text has no line break at its end; one is added, or the define would run on into the
  // version line.
  EXPECT_EQ(shaderTextWithDefines(oneLine, { "A" }), "#version 330 core\n#define A\n");
}

TEST_F(GlToolkit, TimerReadsOnceThenZero)
{
  GLTimer timer;
  glClear(GL_COLOR_BUFFER_BIT);
  // The first read may be 0 for so small a job, so only a negative time is wrong. The second has
  // no new measurement and must give exactly 0.
  const float first = timer.ElapsedMs();
  EXPECT_GE(first, 0.0f);
  EXPECT_EQ(timer.ElapsedMs(), 0.0f);
}

} // namespace

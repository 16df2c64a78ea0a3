// Texel memory that the GL samples in place: the padding of rows and images, what the
// GL reads back for odd and even sizes, refills after the import, and sizes that cannot
// be had.
#include "renderlib/gl/Gl.h"

#include "renderlib/gl/MappedTexture3D.h"

#include "support/GlTestContext.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {
uint16_t
sample(uint32_t x, uint32_t y, uint32_t z, uint32_t c, uint16_t salt)
{
  return uint16_t((x * 7 + y * 131 + z * 1031 + c * 17 + salt * 3) & 0xFFFF);
}

void
fill(MappedTexture3D& m, uint16_t salt)
{
  for (uint32_t z = 0; z < m.sizeZ(); ++z) {
    for (uint32_t y = 0; y < m.sizeY(); ++y) {
      uint16_t* row = m.row(y, z);
      for (uint32_t x = 0; x < m.sizeX(); ++x) {
        for (uint32_t c = 0; c < 4; ++c) {
          row[x * 4 + c] = sample(x, y, z, c, salt);
        }
      }
    }
  }
}

// Index of the first texel sample that differs from the pattern, or -1.
long
firstMismatch(GLuint texture, const MappedTexture3D& m, uint16_t salt)
{
  std::vector<uint16_t> back(size_t(m.sizeX()) * m.sizeY() * m.sizeZ() * 4, 0);
  glBindTexture(GL_TEXTURE_3D, texture);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_SHORT, back.data());
  glBindTexture(GL_TEXTURE_3D, 0);
  size_t i = 0;
  for (uint32_t z = 0; z < m.sizeZ(); ++z) {
    for (uint32_t y = 0; y < m.sizeY(); ++y) {
      for (uint32_t x = 0; x < m.sizeX(); ++x) {
        for (uint32_t c = 0; c < 4; ++c, ++i) {
          if (back[i] != sample(x, y, z, c, salt)) {
            return long(i);
          }
        }
      }
    }
  }
  return -1;
}

struct Size
{
  uint32_t x, y, z;
};

class MappedTexture3DTest : public ::testing::TestWithParam<Size>
{
protected:
  void SetUp() override
  {
    if (!gl.isValid()) {
      GTEST_SKIP() << "no OpenGL 3.3 core context";
    }
  }
  GlTestContext gl;
};

TEST_P(MappedTexture3DTest, StridesCoverTheRowsAndTheGlReadsWhatWasWritten)
{
  const Size s = GetParam();
  MappedTexture3D m = MappedTexture3D::allocate(s.x, s.y, s.z);
  ASSERT_TRUE(m.valid());
  EXPECT_EQ(m.sizeX(), s.x);
  EXPECT_EQ(m.sizeY(), s.y);
  EXPECT_EQ(m.sizeZ(), s.z);
  EXPECT_GE(m.rowStride(), size_t(s.x) * 8);
  EXPECT_EQ(m.rowStride() % 8, 0u);
  EXPECT_GE(m.imageStride(), m.rowStride() * s.y);
  EXPECT_EQ(m.imageStride() % m.rowStride(), 0u);
  fill(m, 1);
  if (!MappedTexture3D::available()) {
    GTEST_SKIP() << "this driver cannot sample mapped texel memory";
  }
  GLTexture texture = m.importTexture();
  ASSERT_NE(texture, 0u);
  EXPECT_TRUE(m.imported());
  EXPECT_EQ(firstMismatch(texture, m, 1), -1);

  // Written again after the GL has finished with it: the texture shows the new texels.
  glFinish();
  fill(m, 2);
  EXPECT_EQ(firstMismatch(texture, m, 2), -1);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  texture.reset();
  m.releaseGl();
  EXPECT_FALSE(m.imported());
  EXPECT_TRUE(m.valid()); // the mapping outlives the GL's view of it
}

// Odd sizes pad rows to the raster block and the cache line and images to four rows;
// multiples of eight pad nothing.
INSTANTIATE_TEST_SUITE_P(Sizes,
                         MappedTexture3DTest,
                         ::testing::Values(Size{ 1, 1, 1 },
                                           Size{ 9, 3, 2 },
                                           Size{ 13, 5, 3 },
                                           Size{ 5, 1, 7 },
                                           Size{ 64, 64, 16 },
                                           Size{ 130, 66, 3 }),
                         [](const ::testing::TestParamInfo<Size>& i) {
                           return std::to_string(i.param.x) + "x" + std::to_string(i.param.y) + "x" +
                                  std::to_string(i.param.z);
                         });

TEST(MappedTexture3DSizes, EmptyOrOverflowingSizesGiveNoMemory)
{
  const Size bad[] = { { 0, 4, 4 }, { 4, 0, 4 }, { 4, 4, 0 }, { 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu } };
  for (const Size& s : bad) {
    LogCapture log;
    MappedTexture3D m = MappedTexture3D::allocate(s.x, s.y, s.z);
    EXPECT_FALSE(m.valid()) << s.x << " x " << s.y << " x " << s.z;
    EXPECT_EQ(m.row(0, 0), nullptr);
    // Without memory there is nothing to import, and no GL call is made for it.
    EXPECT_EQ(m.importTexture().id(), 0u);
  }
}

TEST(MappedTexture3DSizes, MovedFromOwnsNothing)
{
  MappedTexture3D a = MappedTexture3D::allocate(8, 8, 8);
  ASSERT_TRUE(a.valid());
  uint16_t* texels = a.row(0, 0);
  MappedTexture3D b = std::move(a);
  EXPECT_FALSE(a.valid()); // NOLINT(bugprone-use-after-move): the state after a move is the point
  EXPECT_TRUE(b.valid());
  EXPECT_EQ(b.row(0, 0), texels);
  texels[0] = 42; // still mapped
  EXPECT_EQ(b.row(0, 0)[0], 42);
}

TEST(MappedTexture3DSwitch, DisabledMeansUnavailable)
{
  GlTestContext gl;
  if (!gl.isValid()) {
    GTEST_SKIP() << "no OpenGL 3.3 core context";
  }
  const bool before = MappedTexture3D::available();
  MappedTexture3D::setEnabled(false);
  EXPECT_FALSE(MappedTexture3D::available());
  MappedTexture3D::setEnabled(true);
  EXPECT_EQ(MappedTexture3D::available(), before);
  // A thread without a current context is told no, whatever the driver could do.
  bool elsewhere = true;
  std::thread([&] { elsewhere = MappedTexture3D::available(); }).join();
  EXPECT_FALSE(elsewhere);
}

} // namespace

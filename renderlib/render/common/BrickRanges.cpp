/*
 * Finds the lowest and highest 16-bit sample of each brick of a volume, taken over the brick
 * widened by an apron of neighbouring voxels. The work is split by axis: addBrickRow() reduces x
 * and y within one plane into per-plane arrays, then finish() merges those planes along z. The
 * arrays start uninitialised, so every brick row of every plane must be added before finish() is
 * called. ofChannel() runs the whole sequence, with the first stage in parallel.
 */
#include "renderlib/render/common/BrickRanges.h"

#include "renderlib/core/Logging.h"
#include "renderlib/core/Parallel.h"

#include <algorithm>
#include <new>

namespace {
constexpr uint32_t kBrick = BrickRanges::kBrickVoxels;
constexpr uint32_t kApron = BrickRanges::kApronVoxels;

uint32_t
bricksAlong(uint32_t voxels)
{
  // Rounds up, so a partly filled last brick still gets an entry.
  return (voxels + kBrick - 1) / kBrick;
}

// The widened voxel span [begin, end) of brick b along an axis of n voxels.
void
brickSpan(uint32_t b, uint32_t n, uint32_t& begin, uint32_t& end)
{
  const uint32_t first = b * kBrick;
  // The comparison keeps the unsigned subtraction from wrapping for a brick at the low edge.
  begin = first > kApron ? first - kApron : 0u;
  end = std::min(n, first + kBrick + kApron);
}

// lo[i] = min(lo[i], line[i]) and hi[i] = max(hi[i], line[i]) for i < n, in runs of a
// fixed length the compiler turns into vector instructions.
BRIGHTFOLD_SAMPLE_LOOP void
widen(uint16_t* lo, uint16_t* hi, const uint16_t* line, uint32_t n)
{
  uint32_t i = 0;
  for (; i + kBrick <= n; i += kBrick) {
    for (uint32_t k = 0; k < kBrick; ++k) {
      lo[i + k] = std::min(lo[i + k], line[i + k]);
      hi[i + k] = std::max(hi[i + k], line[i + k]);
    }
  }
  // The tail shorter than kBrick.
  for (; i < n; ++i) {
    lo[i] = std::min(lo[i], line[i]);
    hi[i] = std::max(hi[i], line[i]);
  }
}
} // namespace

BrickRangeBuilder::BrickRangeBuilder(uint32_t nx, uint32_t ny, uint32_t nz)
{
  if (nx == 0 || ny == 0 || nz == 0) {
    return;
  }
  const glm::uvec3 bricks(bricksAlong(nx), bricksAlong(ny), bricksAlong(nz));
  const size_t entries = size_t(nz) * bricks.y * bricks.x;
  m_planeLo.reset(new (std::nothrow) uint16_t[entries]);
  m_planeHi.reset(new (std::nothrow) uint16_t[entries]);
  if (!m_planeLo || !m_planeHi) {
    LOG_ERROR << "BrickRangeBuilder: no memory for the ranges of " << entries << " bricks";
    m_planeLo.reset();
    m_planeHi.reset();
    return;
  }
  // The extents are set only once both arrays exist, so a failed allocation leaves no sizes
  // without storage.
  m_nx = nx;
  m_ny = ny;
  m_nz = nz;
  m_bricks = bricks;
}

// Writes only the cells of plane z and brick row by, so calls for different pairs can run at the
// same time without a lock.
BRIGHTFOLD_SAMPLE_LOOP void
BrickRangeBuilder::addBrickRow(const uint16_t* samples, uint32_t z, uint32_t by)
{
  uint32_t y0, y1;
  brickSpan(by, m_ny, y0, y1);
  const uint32_t nx = m_nx;
  const uint16_t* plane = samples + size_t(z) * m_ny * nx;
  uint16_t* outLo = m_planeLo.get() + (size_t(z) * m_bricks.y + by) * m_bricks.x;
  uint16_t* outHi = m_planeHi.get() + (size_t(z) * m_bricks.y + by) * m_bricks.x;

  // Columns in chunks of whole bricks plus their aprons, so the running minima and
  // maxima down the rows stay on the stack.
  constexpr uint32_t kChunkBricks = 16;
  // Room for the widest chunk: 16 bricks and an apron at either end.
  uint16_t lo[kChunkBricks * kBrick + 2 * kApron];
  uint16_t hi[kChunkBricks * kBrick + 2 * kApron];
  // With 40 bricks across, the chunks are bricks 0-15, 16-31 and 32-39.
  for (uint32_t bx0 = 0; bx0 < m_bricks.x; bx0 += kChunkBricks) {
    const uint32_t bx1 = std::min(m_bricks.x, bx0 + kChunkBricks);
    uint32_t x0, unused, x1;
    brickSpan(bx0, nx, x0, unused);
    brickSpan(bx1 - 1, nx, unused, x1);
    const uint32_t w = x1 - x0;
    // Each seed gives way to any sample, so the first row sets both bounds.
    std::fill_n(lo, w, uint16_t(0xffff));
    std::fill_n(hi, w, uint16_t(0));
    for (uint32_t y = y0; y < y1; ++y) {
      widen(lo, hi, plane + size_t(y) * nx + x0, w);
    }
    for (uint32_t bx = bx0; bx < bx1; ++bx) {
      uint32_t begin, end;
      // Aprons of adjacent bricks overlap, so each brick scans its own span of the column
      // extremes; x - x0 turns a volume column into a buffer index.
      brickSpan(bx, nx, begin, end);
      uint16_t l = 0xffff, h = 0;
      for (uint32_t x = begin; x < end; ++x) {
        l = std::min(l, lo[x - x0]);
        h = std::max(h, hi[x - x0]);
      }
      outLo[bx] = l;
      outHi[bx] = h;
    }
  }
}

BRIGHTFOLD_SAMPLE_LOOP BrickRanges
BrickRangeBuilder::finish() const
{
  BrickRanges r;
  if (!valid()) {
    return r;
  }
  // Along z: a few planes per brick, not worth more threads.
  const size_t planeCells = size_t(m_bricks.x) * m_bricks.y;
  r.bricks = m_bricks;
  r.lo.assign(planeCells * m_bricks.z, 0xffff);
  r.hi.assign(planeCells * m_bricks.z, 0);
  for (uint32_t bz = 0; bz < m_bricks.z; ++bz) {
    uint32_t begin, end;
    // The z apron is applied here, so a plane near a brick boundary counts towards the bricks on
    // both sides.
    brickSpan(bz, m_nz, begin, end);
    uint16_t* lo = r.lo.data() + bz * planeCells;
    uint16_t* hi = r.hi.data() + bz * planeCells;
    for (uint32_t z = begin; z < end; ++z) {
      const uint16_t* planeLo = m_planeLo.get() + size_t(z) * planeCells;
      const uint16_t* planeHi = m_planeHi.get() + size_t(z) * planeCells;
      for (size_t cell = 0; cell < planeCells; ++cell) {
        lo[cell] = std::min(lo[cell], planeLo[cell]);
        hi[cell] = std::max(hi[cell], planeHi[cell]);
      }
    }
  }
  return r;
}

BrickRanges
BrickRanges::ofChannel(const uint16_t* samples, uint32_t nx, uint32_t ny, uint32_t nz)
{
  BrickRangeBuilder builder(nx, ny, nz);
  if (!builder.valid() || !samples) {
    return BrickRanges();
  }
  const uint32_t by = builder.bricksY();
  // One task per plane and brick row: with 3 brick rows, task 7 is plane 2, row 1.
  parallelTasks(size_t(nz) * by, [&](size_t task, unsigned) {
    builder.addBrickRow(samples, uint32_t(task / by), uint32_t(task % by));
  });
  return builder.finish();
}

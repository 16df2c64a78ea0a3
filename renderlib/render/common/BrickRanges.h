#pragma once

#include <glm/glm.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The smallest and largest sample of one 16-bit channel over every brick of
// kBrickVoxels^3 voxels, widened by kApronVoxels on each side (clamped to the volume),
// brick (i, j, k) at index i + bricks.x (j + bricks.y k). The path tracer bounds its
// free-path sampling per brick from these (MajorantGrid); the apron covers the voxels a
// filtered read at the brick's edge reaches into.
struct BrickRanges
{
  static constexpr uint32_t kBrickVoxels = 16;
  static constexpr uint32_t kApronVoxels = 2;

  glm::uvec3 bricks{ 0u };
  std::vector<uint16_t> lo;
  std::vector<uint16_t> hi;

  // The ranges of a whole channel of nx * ny * nz samples (x fastest), on the worker
  // threads. Empty when a size is 0.
  static BrickRanges ofChannel(const uint16_t* samples, uint32_t nx, uint32_t ny, uint32_t nz);
};

// Builds the ranges of one channel one brick row at a time, so that a pass that reads
// every sample anyway (the interleaving of the volume texture) can reduce a run of rows
// while they are in the cache: addBrickRow() reduces the widened span of rows of one
// brick row of one plane, first down the rows (plain element-wise minima and maxima)
// and then across each brick's widened columns; finish() combines the planes along z.
//
// Contract: addBrickRow() runs on any thread, each (plane, brick row) exactly once,
// different ones concurrently; finish() runs once all have been added, with no
// addBrickRow() running. The samples are only read.
class BrickRangeBuilder
{
public:
  // For a channel of nx * ny * nz samples; valid() is false when a size is 0 or the
  // memory for the plane ranges cannot be had.
  BrickRangeBuilder(uint32_t nx, uint32_t ny, uint32_t nz);

  bool valid() const { return m_planeLo != nullptr; }
  uint32_t bricksY() const { return m_bricks.y; }
  // Brick row `by` of plane z of the channel `samples` (all nx * ny * nz of them, x
  // fastest): reads rows by * kBrickVoxels - kApronVoxels up to (by + 1) * kBrickVoxels +
  // kApronVoxels of the plane, clamped to it.
  void addBrickRow(const uint16_t* samples, uint32_t z, uint32_t by);
  // The channel's ranges. Empty when invalid.
  BrickRanges finish() const;

private:
  uint32_t m_nx = 0, m_ny = 0, m_nz = 0;
  glm::uvec3 m_bricks{ 0u };
  // Per plane, per brick of the plane (x fastest): the range of the brick's widened
  // columns and rows in that plane. Every entry is written by addBrickRow.
  std::unique_ptr<uint16_t[]> m_planeLo, m_planeHi;
};

#pragma once

#include "renderlib/gl/Gl.h"

#include <QImage>

#include <memory>

class FSQ;
class Framebuffer;
class GLToneMapShader;
class RectImage2D;

// The end of a frame, the same for every renderer: an 8-bit RGBA output target that
// holds the finished image (row 0 = top of the view, alpha = how much of the pixel the
// volume covers), the tone map that resolves a float XYZ running mean into it, and the
// screen blit that shows it over opaque black in the caller's framebuffer. readImage()
// gives exactly what draw() shows.
//
// A renderer either tone-maps a float image into the target (toneMap) or draws its
// 8-bit result into outputFramebuffer() itself. The two differ in how colour and
// alpha relate. A running mean averages each sample that found nothing as black, so
// its colour already carries the coverage (premultiplied): it is shown as it is, and
// multiplying by the coverage again would dim every partly covered pixel by its
// coverage once more (a pixel hit by 1 of 4 samples at 1/16 of its light instead of
// 1/4). What a renderer draws itself is shown as colour x alpha.
//
// Contract: owned by one renderer and used on its thread. Construction makes no GL
// call; every other call except abandon() runs with the renderer's context current.
// Programs are built once by createPrograms() and live until release(): resize()
// only remakes the target.
class DisplayPass
{
public:
  DisplayPass();
  ~DisplayPass();
  DisplayPass(const DisplayPass&) = delete;
  DisplayPass& operator=(const DisplayPass&) = delete;

  // Builds the tone-map program, its quad and the screen blit, unless already built.
  void createPrograms();
  bool hasPrograms() const { return m_toneMapShader != nullptr; }

  // A new output target of width x height, cleared to transparent black and left
  // bound (so the caller restores its own binding). 0 x 0 releases the target.
  void resize(unsigned int width, unsigned int height);

  // Draws 1 - exp(-rgb(xyz) * invExposure) of the float texture into the whole output
  // target (all four components clamped to [0, 1], alpha passed through), with depth
  // testing and blending off, which it leaves off. The target then holds premultiplied
  // colour until the next resize(). Leaves the output target bound and the viewport
  // at its size. No-op without programs or target.
  void toneMap(GLuint xyzTexture, float invExposure);

  // Clears the bound framebuffer to opaque black (colour and depth) and draws the output
  // target over it, upright, into the viewport (0, 0, width x ratio, height x ratio),
  // each product truncated. A target the renderer drew itself is blended as the caller
  // left blending (renderers leave it on with source alpha: colour x alpha); a
  // tone-mapped one is laid over the black as it is, whatever the caller's blending,
  // which is restored afterwards. Depth testing is used as the caller left it.
  void draw(unsigned int width, unsigned int height, float devicePixelRatio);

  // The output target as draw() shows it: composited over opaque black, top row
  // first, Format_RGB32. Leaves the caller's framebuffer bound. Null image without a
  // target.
  QImage readImage() const;

  // Whether the target holds premultiplied colour (tone-mapped since the last resize).
  bool premultiplied() const { return m_premultiplied; }

  GLuint outputTexture() const;
  GLuint outputFramebuffer() const;
  unsigned int width() const { return m_width; }
  unsigned int height() const { return m_height; }

  // Deletes programs, quad, blit and target (context current).
  void release();
  // Forgets every GL name without a GL call, for an owner destroyed while its context
  // is not current; that context frees them when it is destroyed.
  void abandon();

private:
  std::unique_ptr<GLToneMapShader> m_toneMapShader;
  std::unique_ptr<FSQ> m_quad;
  std::unique_ptr<RectImage2D> m_blit;
  std::unique_ptr<Framebuffer> m_target;
  unsigned int m_width = 0;
  unsigned int m_height = 0;
  bool m_premultiplied = false;
};

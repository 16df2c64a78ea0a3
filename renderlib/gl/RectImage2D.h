#pragma once

#include "renderlib/gl/Gl.h"

#include "renderlib/gl/GLProgram.h"

#include <glm/glm.hpp>

// Draws a 2-D texture over a quad, sampling at (u, 1 - v): a texture whose row 0 is
// the top of the image shows upright.
class GLImageShader2DnoLut : public GLProgram
{
public:
  GLImageShader2DnoLut();
  ~GLImageShader2DnoLut() override;

  void enableCoords();
  void disableCoords();
  void setCoords(GLuint buffer, int tupleSize, int stride);
  void enableTexCoords();
  void disableTexCoords();
  void setTexCoords(GLuint buffer, int tupleSize, int stride);
  void setTexture(int textureUnit);
  void setModelViewProjection(const glm::mat4& mvp);

private:
  GLShader* m_vshader;
  GLShader* m_fshader;
  int m_attrCoords;
  int m_attrTexcoords;
  int m_uniformMvp;
  int m_uniformTexture;
};

// The screen blit: draws a texture over the whole current viewport, flipped
// vertically. Create and destroy with the same context current.
class RectImage2D
{
public:
  RectImage2D();
  ~RectImage2D();

  RectImage2D(const RectImage2D&) = delete;
  RectImage2D& operator=(const RectImage2D&) = delete;

  void draw(GLuint texture2d);

private:
  GLuint m_quadVertexArray = 0;
  GLuint m_quadVertices = 0;
  GLuint m_quadTexcoords = 0;
  GLuint m_quadIndices = 0;
  size_t m_numQuadElements = 0;
  GLImageShader2DnoLut* m_image2DShader = nullptr;
};

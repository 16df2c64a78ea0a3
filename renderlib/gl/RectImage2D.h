#pragma once

#include "renderlib/gl/GLObject.h"

#include "renderlib/gl/GLProgram.h"

#include <glm/glm.hpp>

#include <memory>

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
// vertically. Create and destroy with the same context current, or abandon() it when
// that context is not current.
class RectImage2D
{
public:
  RectImage2D();
  ~RectImage2D();

  RectImage2D(const RectImage2D&) = delete;
  RectImage2D& operator=(const RectImage2D&) = delete;

  void draw(GLuint texture2d);

  // Forgets the vertex array and buffer names without a GL call.
  void abandon();

private:
  GLVertexArray m_quadVertexArray;
  GLBuffer m_quadVertices;
  GLBuffer m_quadTexcoords;
  GLBuffer m_quadIndices;
  size_t m_numQuadElements = 0;
  std::unique_ptr<GLImageShader2DnoLut> m_image2DShader;
};

#pragma once

#include "renderlib/gl/GLObject.h"

#include <glm/glm.hpp>

// An indexed quad in the z = 0 plane: attribute 0 position (3 floats), attribute 1
// texture coordinate (2 floats), 6 unsigned short indices. The caller binds the
// program and textures before render(). GL names belong to the context current at
// create(); the owner deletes the quad with that context current, or abandon()s it
// when that context is not current.
class Image2D
{
public:
  Image2D() = default;
  virtual ~Image2D() = 0;

  Image2D(const Image2D&) = delete;
  Image2D& operator=(const Image2D&) = delete;

  // Hook run once after creation by the path-trace renderer; nothing to do here.
  virtual void init() {}
  virtual void create(const glm::vec2& xlim, const glm::vec2& ylim);
  virtual void render(const glm::mat4& mvp) = 0;

  // Forgets every name without a GL call.
  void abandon();

protected:
  GLVertexArray m_vertices;
  GLBuffer m_imageVertices;
  GLBuffer m_imageTexcoords;
  GLBuffer m_imageElements;
  size_t m_numImageElements = 0;
};

// Full-screen quad drawn by every pass of the path-trace renderer.
class FSQ : public Image2D
{
public:
  FSQ() = default;
  ~FSQ() override;

  // The matrix is not used: the quad is already in clip space.
  void render(const glm::mat4& mvp) override;
};

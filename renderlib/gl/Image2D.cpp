/*
 * Uploads a textured quad into a vertex array and draws it as two indexed triangles. create() must
 * run first with a context current; it records the attribute layout and index buffer in the vertex
 * array, so render() needs to bind just that.
 */
#include "renderlib/gl/Image2D.h"

#include "renderlib/gl/GLError.h"

#include <array>

// Pure virtual in the class, yet it needs a body because derived destructors call it.
Image2D::~Image2D() = default;

void
Image2D::create(const glm::vec2& xlim, const glm::vec2& ylim)
{
  // A repeated create() keeps the existing names and replaces their contents.
  if (m_vertices.id() == 0) {
    m_vertices = GLVertexArray::create();
  }
  glBindVertexArray(m_vertices);

  // Corners run counter-clockwise from (xlim[0], ylim[0]) when both limits ascend; limits of -1
  // and 1 fill clip space.
  const std::array<GLfloat, 12> positions = { xlim[0], ylim[0], 0.0f, xlim[1], ylim[0], 0.0f,
                                              xlim[1], ylim[1], 0.0f, xlim[0], ylim[1], 0.0f };
  if (m_imageVertices.id() == 0) {
    m_imageVertices = GLBuffer::create();
  }
  glBindBuffer(GL_ARRAY_BUFFER, m_imageVertices);
  glBufferData(GL_ARRAY_BUFFER, sizeof(positions), positions.data(), GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);

  const std::array<GLfloat, 8> texcoords = { 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f };
  if (m_imageTexcoords.id() == 0) {
    m_imageTexcoords = GLBuffer::create();
  }
  glBindBuffer(GL_ARRAY_BUFFER, m_imageTexcoords);
  glBufferData(GL_ARRAY_BUFFER, sizeof(texcoords), texcoords.data(), GL_STATIC_DRAW);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(1);

  // Triangles 0-1-2 and 2-3-0 share the diagonal between corners 0 and 2.
  const std::array<GLushort, 6> indices = { 0, 1, 2, 2, 3, 0 };
  if (m_imageElements.id() == 0) {
    m_imageElements = GLBuffer::create();
  }
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_imageElements);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices.data(), GL_STATIC_DRAW);
  m_numImageElements = indices.size();

  // The vertex array goes first: it stores the element buffer binding, so unbinding that buffer
  // while it is bound would lose the indices.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void
Image2D::abandon()
{
  (void)m_imageElements.abandon();
  (void)m_imageTexcoords.abandon();
  (void)m_imageVertices.abandon();
  (void)m_vertices.abandon();
}

// The owners delete elements, texture coordinates, positions, then the vertex array.
FSQ::~FSQ() = default;

void
FSQ::render(const glm::mat4& /*mvp*/)
{
  glBindVertexArray(m_vertices);
  CheckGLError("Image2D bound buffers");
  // The null pointer is byte offset 0 in the vertex array's element buffer.
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(m_numImageElements), GL_UNSIGNED_SHORT, nullptr);
  CheckGLError("Image2D draw elements");
  glBindVertexArray(0);
}

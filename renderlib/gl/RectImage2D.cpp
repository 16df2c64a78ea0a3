/*
 * Draws a texture over the whole viewport with a small shader program and an indexed quad. The
 * constructor fills the vertex array and its buffers once, then builds the program. Each draw()
 * binds the program, sets its uniforms, points the attributes at the buffers, draws, and then
 * undoes its bindings. The program's setters act on whatever program and vertex array are bound,
 * so draw() binds both before using them.
 */
#include "renderlib/gl/RectImage2D.h"

#include "renderlib/core/Logging.h"
#include "renderlib/gl/GLError.h"
#include "renderlib/gl/ShaderBuild.h"
#include "renderlib/shaders/ShaderSources.h"

#include <glm/gtc/type_ptr.hpp>

#include <array>

GLImageShader2DnoLut::GLImageShader2DnoLut()
  : GLProgram()
  , m_vshader(new GLShader(GLShader::Vertex, this))
  , m_fshader(new GLShader(GLShader::Fragment, this))
{
  // A failed build is logged inside and does not stop construction: the lookups below then give -1
  // and log a line each.
  buildShaderProgram(
    *this, *m_vshader, shaders::kImageVert, *m_fshader, shaders::kImageFrag, "V330GLImageShader2DnoLut");

  m_attrCoords = attributeLocation("coord2d");
  if (m_attrCoords == -1) {
    LOG_ERROR << "V330GLImageShader2DnoLut: Failed to bind coordinates";
  }
  m_attrTexcoords = attributeLocation("texcoord");
  if (m_attrTexcoords == -1) {
    LOG_ERROR << "V330GLImageShader2DnoLut: Failed to bind texture coordinates";
  }
  m_uniformMvp = uniformLocation("mvp");
  if (m_uniformMvp == -1) {
    LOG_ERROR << "V330GLImageShader2DnoLut: Failed to bind transform";
  }
  m_uniformTexture = uniformLocation("tex");
  if (m_uniformTexture == -1) {
    LOG_ERROR << "V330GLImageShader2DnoLut: Failed to bind texture uniform ";
  }
}

GLImageShader2DnoLut::~GLImageShader2DnoLut() = default;

void
GLImageShader2DnoLut::enableCoords()
{
  enableAttributeArray(m_attrCoords);
  CheckGLError("enable attribute array: coords");
}

void
GLImageShader2DnoLut::disableCoords()
{
  disableAttributeArray(m_attrCoords);
  CheckGLError("disable attribute array: coords");
}

void
GLImageShader2DnoLut::setCoords(GLuint buffer, int tupleSize, int stride)
{
  // The attribute pointer call records the buffer bound to GL_ARRAY_BUFFER at that moment, so the
  // bind must come first. Unbinding afterwards does not detach the attribute from its buffer.
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  setAttributeBuffer(m_attrCoords, GL_FLOAT, 0, tupleSize, stride);
  CheckGLError("set attr coords pointer");
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  CheckGLError("set attr coords buffer");
}

void
GLImageShader2DnoLut::enableTexCoords()
{
  enableAttributeArray(m_attrTexcoords);
  CheckGLError("enable attribute array texcoords");
}

void
GLImageShader2DnoLut::disableTexCoords()
{
  disableAttributeArray(m_attrTexcoords);
  CheckGLError("disable attribute array texcoords");
}

void
GLImageShader2DnoLut::setTexCoords(GLuint buffer, int tupleSize, int stride)
{
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  // A stride of 0 means tightly packed: with a tupleSize of 2, each vertex starts 8 bytes after
  // the last.
  setAttributeBuffer(m_attrTexcoords, GL_FLOAT, 0, tupleSize, stride);
  CheckGLError("set attr texcoords ptr");
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  CheckGLError("set attr texcoords buffer");
}

void
GLImageShader2DnoLut::setTexture(int textureUnit)
{
  // Takes the unit's index (0 for GL_TEXTURE0), not a texture name.
  glUniform1i(m_uniformTexture, textureUnit);
  CheckGLError("Set image texture");
}

void
GLImageShader2DnoLut::setModelViewProjection(const glm::mat4& mvp)
{
  // GL_FALSE because glm already stores matrices column by column, as the GL reads them.
  glUniformMatrix4fv(m_uniformMvp, 1, GL_FALSE, glm::value_ptr(mvp));
  CheckGLError("Set image2d uniform mvp");
}

RectImage2D::RectImage2D()
{
  m_quadVertexArray = GLVertexArray::create();
  // Stays bound during the setup below, because the element buffer binding is recorded in the
  // vertex array.
  glBindVertexArray(m_quadVertexArray);
  CheckGLError("create and bind verts");

  // Corners in clip space, counterclockwise from the bottom left; with the identity matrix that
  // draw() passes they span the whole viewport.
  const std::array<GLfloat, 8> positions = { -1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f };
  m_quadVertices = GLBuffer::create();
  glBindBuffer(GL_ARRAY_BUFFER, m_quadVertices);
  glBufferData(GL_ARRAY_BUFFER, sizeof(positions), positions.data(), GL_STATIC_DRAW);
  CheckGLError("init vtx coord data");

  // Same corner order as the positions, so the two arrays must change together. Corner 0 gets (0,
  // 0), which the shader's flip turns into a sample at (0, 1).
  const std::array<GLfloat, 8> texcoords = { 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f };
  m_quadTexcoords = GLBuffer::create();
  glBindBuffer(GL_ARRAY_BUFFER, m_quadTexcoords);
  glBufferData(GL_ARRAY_BUFFER, sizeof(texcoords), texcoords.data(), GL_STATIC_DRAW);
  CheckGLError("init texcoord data");

  // Two triangles sharing the diagonal from corner 0 to corner 2, both counterclockwise: 0, 1, 2
  // is the lower right half and 2, 3, 0 the upper left.
  const std::array<GLushort, 6> indices = { 0, 1, 2, 2, 3, 0 };
  m_quadIndices = GLBuffer::create();
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_quadIndices);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices.data(), GL_STATIC_DRAW);
  m_numQuadElements = indices.size();
  CheckGLError("init element data");

  // The vertex array goes first and the element buffer is not unbound before it, since that would
  // remove the buffer from the vertex array.
  glBindVertexArray(0);
  CheckGLError("unbind vtx array");
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  m_image2DShader = std::make_unique<GLImageShader2DnoLut>();
}

RectImage2D::~RectImage2D()
{
  // Program first, then the vertex array and its buffers.
  m_image2DShader.reset();
  // Left to the members' own destructors, which run in reverse order of declaration, the vertex
  // array would go after its buffers.
  m_quadVertexArray.reset();
  m_quadVertices.reset();
  m_quadTexcoords.reset();
  m_quadIndices.reset();
}

void
RectImage2D::abandon()
{
  // The program needs nothing: Qt defers deleting it until a context of its share
  // group is current.
  (void)m_quadVertexArray.abandon();
  (void)m_quadVertices.abandon();
  (void)m_quadTexcoords.abandon();
  (void)m_quadIndices.abandon();
}

void
RectImage2D::draw(GLuint texture2d)
{
  m_image2DShader->bind();
  CheckGLError("Bind shader");
  m_image2DShader->setModelViewProjection(glm::mat4(1.0f));

  glActiveTexture(GL_TEXTURE0);
  CheckGLError("Activate texture");
  glBindTexture(GL_TEXTURE_2D, texture2d);
  CheckGLError("Bind texture");
  m_image2DShader->setTexture(0);

  glBindVertexArray(m_quadVertexArray);
  CheckGLError("bind vtx buf");
  m_image2DShader->enableCoords();
  m_image2DShader->setCoords(m_quadVertices, 2, 0);
  m_image2DShader->enableTexCoords();
  m_image2DShader->setTexCoords(m_quadTexcoords, 2, 0);

  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_quadIndices);
  CheckGLError("bind element buf");
  // The null pointer is a byte offset of 0 into the bound element buffer, and GL_UNSIGNED_SHORT
  // must match the GLushort indices.
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(m_numQuadElements), GL_UNSIGNED_SHORT, nullptr);
  CheckGLError("Image2D draw elements");

  // The enable flags belong to the vertex array, so they are cleared while it is still bound.
  m_image2DShader->disableCoords();
  m_image2DShader->disableTexCoords();
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  m_image2DShader->release();
}

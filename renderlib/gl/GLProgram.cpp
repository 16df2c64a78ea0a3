/*
 * Wraps GL shader stages and programs: stages are compiled, attached and linked, then the program
 * is bound and its locations queried. Compiling and linking each reset their flag and log first,
 * so these describe the latest attempt. Failures come back as false or -1, with the driver's text
 * kept in the log.
 */
#include "renderlib/gl/GLProgram.h"

#include <algorithm>
#include <cstdint>

namespace {
std::string
shaderInfoLog(GLuint shader)
{
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The reported length counts the terminating null, so 1 means an empty log. For "ab" it is 3,
  // written comes back as 2, and the resize drops the null.
  if (length <= 1) {
    return std::string();
  }
  std::string text(static_cast<size_t>(length), '\0');
  GLsizei written = 0;
  glGetShaderInfoLog(shader, length, &written, text.data());
  text.resize(static_cast<size_t>(std::max<GLsizei>(written, 0)));
  return text;
}

std::string
programInfoLog(GLuint program)
{
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  if (length <= 1) {
    return std::string();
  }
  std::string text(static_cast<size_t>(length), '\0');
  GLsizei written = 0;
  glGetProgramInfoLog(program, length, &written, text.data());
  text.resize(static_cast<size_t>(std::max<GLsizei>(written, 0)));
  return text;
}
} // namespace

GLShader::GLShader(Stage stage, GLProgram* owner)
  : m_shader(glCreateShader(stage == Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER))
{
  if (owner) {
    // The owner's unique_ptr will delete this stage, so an owned stage must come from new and must
    // not be deleted elsewhere.
    owner->m_ownedShaders.emplace_back(this);
  }
}

GLShader::~GLShader()
{
  if (m_shader != 0) {
    glDeleteShader(m_shader);
  }
}

bool
GLShader::compileSourceCode(const char* source)
{
  m_compiled = false;
  m_log.clear();
  if (m_shader == 0) {
    m_log = "no shader object (no current GL context?)";
    return false;
  }
  glShaderSource(m_shader, 1, &source, nullptr);
  glCompileShader(m_shader);
  GLint status = GL_FALSE;
  glGetShaderiv(m_shader, GL_COMPILE_STATUS, &status);
  m_compiled = status == GL_TRUE;
  m_log = shaderInfoLog(m_shader);
  return m_compiled;
}

GLProgram::GLProgram()
  : m_program(glCreateProgram())
{
}

GLProgram::~GLProgram()
{
  // Detached first, so deleting a stage frees it at once instead of leaving it to
  // the program.
  if (m_program != 0) {
    for (const std::unique_ptr<GLShader>& s : m_ownedShaders) {
      if (s->shaderId() != 0) {
        glDetachShader(m_program, s->shaderId());
      }
    }
  }
  m_ownedShaders.clear();
  if (m_program != 0) {
    glDeleteProgram(m_program);
  }
}

void
GLProgram::addShader(GLShader* shader)
{
  // A null stage or a missing GL name is skipped silently; the trouble shows up when linking.
  if (m_program != 0 && shader && shader->shaderId() != 0) {
    glAttachShader(m_program, shader->shaderId());
  }
}

bool
GLProgram::link()
{
  // Until the link succeeds, location lookups return -1, also when an earlier link had worked.
  // Locations should be fetched again after a relink.
  m_linked = false;
  m_log.clear();
  if (m_program == 0) {
    m_log = "no program object (no current GL context?)";
    return false;
  }
  glLinkProgram(m_program);
  GLint status = GL_FALSE;
  glGetProgramiv(m_program, GL_LINK_STATUS, &status);
  m_linked = status == GL_TRUE;
  m_log = programInfoLog(m_program);
  return m_linked;
}

bool
GLProgram::bind()
{
  if (m_program == 0) {
    return false;
  }
  glUseProgram(m_program);
  return true;
}

void
GLProgram::release()
{
  // Unbinds whichever program is current, even if it is not this one.
  glUseProgram(0);
}

int
GLProgram::uniformLocation(const char* name) const
{
  // Querying an unlinked program would raise a GL error, so -1 is returned without asking.
  if (!m_linked) {
    return -1;
  }
  return glGetUniformLocation(m_program, name);
}

int
GLProgram::attributeLocation(const char* name) const
{
  if (!m_linked) {
    return -1;
  }
  return glGetAttribLocation(m_program, name);
}

void
GLProgram::enableAttributeArray(int location)
{
  if (location >= 0) {
    glEnableVertexAttribArray(static_cast<GLuint>(location));
  }
}

void
GLProgram::disableAttributeArray(int location)
{
  if (location >= 0) {
    glDisableVertexAttribArray(static_cast<GLuint>(location));
  }
}

void
GLProgram::setAttributeBuffer(int location, GLenum type, int offset, int tupleSize, int stride)
{
  if (location >= 0) {
    // GL_TRUE normalises integer types: an unsigned byte of 255 reaches the shader as 1.0. Float
    // data is unaffected. The call records the buffer bound to GL_ARRAY_BUFFER at this moment.
    glVertexAttribPointer(static_cast<GLuint>(location),
                          tupleSize,
                          type,
                          GL_TRUE,
                          stride,
                          reinterpret_cast<const void*>(static_cast<intptr_t>(offset)));
  }
}

#pragma once

#include "renderlib/gl/Gl.h"

#include <memory>
#include <string>
#include <vector>

class GLProgram;

// One compiled shader stage. It depends on nothing but a current GL context (no Qt
// GL class), so programs build the same on a desktop widget's context, an off-screen
// one or a surfaceless EGL context. Create, compile and destroy with the context
// that owns it current.
class GLShader
{
public:
  enum Stage
  {
    Vertex,
    Fragment
  };

  // With a program given, that program owns the stage and deletes it with itself.
  explicit GLShader(Stage stage, GLProgram* owner = nullptr);
  ~GLShader();

  GLShader(const GLShader&) = delete;
  GLShader& operator=(const GLShader&) = delete;

  // Compiles source (a whole GLSL text beginning with its #version line). Returns
  // whether it compiled; log() holds the compiler's messages either way.
  bool compileSourceCode(const char* source);
  bool compileSourceCode(const std::string& source) { return compileSourceCode(source.c_str()); }
  bool isCompiled() const { return m_compiled; }
  const std::string& log() const { return m_log; }
  GLuint shaderId() const { return m_shader; }

private:
  GLuint m_shader = 0;
  bool m_compiled = false;
  std::string m_log;
};

// A linked GLSL program: the base of every GL...Shader class. The program object is
// made at construction, so construct, use and destroy with one context current. A
// program that failed to link stays usable: binding it draws nothing and every
// location reads -1, which GL ignores.
class GLProgram
{
public:
  GLProgram();
  virtual ~GLProgram();

  GLProgram(const GLProgram&) = delete;
  GLProgram& operator=(const GLProgram&) = delete;

  // Attaches a compiled stage (not owned unless it was made with this program as owner).
  void addShader(GLShader* shader);
  // Links the attached stages; returns whether it linked (see log()).
  bool link();
  bool isLinked() const { return m_linked; }
  const std::string& log() const { return m_log; }
  GLuint programId() const { return m_program; }

  // glUseProgram of this program / of none.
  bool bind();
  void release();

  // -1 when the name is not an active uniform or attribute (or nothing linked).
  int uniformLocation(const char* name) const;
  int uniformLocation(const std::string& name) const { return uniformLocation(name.c_str()); }
  int attributeLocation(const char* name) const;

  // Vertex attribute helpers; a location of -1 is ignored.
  void enableAttributeArray(int location);
  void disableAttributeArray(int location);
  // The attribute reads tupleSize values of type from the bound GL_ARRAY_BUFFER,
  // starting offset bytes in, stride bytes apart (0: tightly packed).
  void setAttributeBuffer(int location, GLenum type, int offset, int tupleSize, int stride = 0);

private:
  friend class GLShader;
  GLuint m_program = 0;
  bool m_linked = false;
  std::string m_log;
  std::vector<std::unique_ptr<GLShader>> m_ownedShaders;
};

#include "renderlib/gl/ShaderBuild.h"

#include "renderlib/core/Logging.h"

#include <atomic>

namespace {
std::atomic<uint64_t> g_programBuilds{ 0 };
} // namespace

uint64_t
shaderProgramBuildCount()
{
  return g_programBuilds;
}

const char* const kFullScreenQuadVertexSource = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
out vec2 vUv;
void main()
{
  vUv = uv;
  gl_Position = vec4(position, 1.0);
}
)";

bool
buildShaderProgram(QOpenGLShaderProgram& program,
                   QOpenGLShader& vertex,
                   const char* vertexSource,
                   QOpenGLShader& fragment,
                   const std::string& fragmentSource,
                   const std::string& prefix)
{
  ++g_programBuilds;
  vertex.compileSourceCode(vertexSource);
  if (!vertex.isCompiled()) {
    LOG_ERROR << prefix << ": Failed to compile vertex shader\n" << vertex.log().toStdString();
  }
  fragment.compileSourceCode(fragmentSource.c_str());
  if (!fragment.isCompiled()) {
    LOG_ERROR << prefix << ": Failed to compile fragment shader\n" << fragment.log().toStdString();
  }
  program.addShader(&vertex);
  program.addShader(&fragment);
  program.link();
  if (!program.isLinked()) {
    LOG_ERROR << prefix << ": Failed to link shader program\n" << program.log().toStdString();
    return false;
  }
  return true;
}

#include "renderlib/gl/ShaderBuild.h"

#include "renderlib/core/Logging.h"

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
buildShaderProgram(GLProgram& program,
                   GLShader& vertex,
                   const char* vertexSource,
                   GLShader& fragment,
                   const std::string& fragmentSource,
                   const std::string& prefix)
{
  vertex.compileSourceCode(vertexSource);
  if (!vertex.isCompiled()) {
    LOG_ERROR << prefix << ": Failed to compile vertex shader\n" << vertex.log();
  }
  fragment.compileSourceCode(fragmentSource.c_str());
  if (!fragment.isCompiled()) {
    LOG_ERROR << prefix << ": Failed to compile fragment shader\n" << fragment.log();
  }
  program.addShader(&vertex);
  program.addShader(&fragment);
  program.link();
  if (!program.isLinked()) {
    LOG_ERROR << prefix << ": Failed to link shader program\n" << program.log();
    return false;
  }
  return true;
}

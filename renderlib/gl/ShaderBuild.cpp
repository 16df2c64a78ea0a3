#include "renderlib/gl/ShaderBuild.h"

#include "renderlib/core/Logging.h"

std::string
shaderTextWithDefines(const ShaderSource& source, const std::vector<std::string>& defines)
{
  std::string text = source.text;
  if (defines.empty()) {
    return text;
  }
  std::string lines;
  for (const std::string& d : defines) {
    lines += "#define " + d + "\n";
  }
  size_t eol = text.find('\n');
  if (eol == std::string::npos) {
    text += '\n';
    eol = text.size() - 1;
  }
  text.insert(eol + 1, lines);
  return text;
}

std::string
shaderFileTable(const ShaderSource& source)
{
  std::string table;
  for (int i = 0; i < source.fileCount; ++i) {
    table += (i ? ", " : "") + std::to_string(i) + " = " + source.files[i];
  }
  return table;
}

bool
buildShaderProgram(QOpenGLShaderProgram& program,
                   QOpenGLShader& vertex,
                   const ShaderSource& vertexSource,
                   QOpenGLShader& fragment,
                   const ShaderSource& fragmentSource,
                   const std::string& prefix,
                   const std::vector<std::string>& fragmentDefines)
{
  vertex.compileSourceCode(vertexSource.text);
  if (!vertex.isCompiled()) {
    LOG_ERROR << prefix << ": Failed to compile vertex shader " << vertexSource.name << "\n"
              << vertex.log().toStdString() << "source strings: " << shaderFileTable(vertexSource);
  }
  fragment.compileSourceCode(shaderTextWithDefines(fragmentSource, fragmentDefines).c_str());
  if (!fragment.isCompiled()) {
    LOG_ERROR << prefix << ": Failed to compile fragment shader " << fragmentSource.name << "\n"
              << fragment.log().toStdString() << "source strings: " << shaderFileTable(fragmentSource);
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

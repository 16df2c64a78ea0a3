#include "renderlib/gl/ShaderBuild.h"

#include "renderlib/core/Logging.h"

#include <atomic>
#include <regex>
#include <sstream>

namespace {
std::atomic<uint64_t> g_programBuilds{ 0 };

// Where a line of the flattened text came from.
struct LineOrigin
{
  int file;
  int line;
};

// The text without its `#line L N` markers, and the file and line of each of its
// lines. Some drivers (Mesa among them) report a compile error with the right line
// but source string 0; numbered this way, every line number is unambiguous.
std::string
withoutLineMarkers(const std::string& text, std::vector<LineOrigin>& origins)
{
  static const std::regex marker(R"(^\s*#\s*line\s+(\d+)\s+(\d+)\s*$)");
  std::istringstream in(text);
  std::string out;
  std::string line;
  int file = 0;
  int next = 1;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, marker)) {
      next = std::stoi(m[1]);
      file = std::stoi(m[2]);
      continue;
    }
    out += line + "\n";
    origins.push_back({ file, next++ });
    if (origins.size() == 1 && line.find("#version") != std::string::npos) {
      // Restores the numbering after whatever the program wrapper inserts behind
      // the #version line.
      out += "#line 2\n";
    }
  }
  return out;
}

// Rewrites the "<string>:<line>(<column>)" (Mesa) and "<string>(<line>)" (NVIDIA)
// prefixes of a compile log of the marker-free text into "<file>:<line>".
std::string
namedLog(const std::string& log, const std::vector<LineOrigin>& origins, const ShaderSource& source)
{
  static const std::regex prefix(R"(^(\d+)(?::(\d+)\((\d+)\)|\((\d+)\)))");
  std::istringstream in(log);
  std::string out;
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, prefix)) {
      const int n = std::stoi(m[2].matched ? m[2].str() : m[4].str());
      if (n >= 1 && n <= static_cast<int>(origins.size())) {
        const LineOrigin& o = origins[n - 1];
        const char* file = (o.file >= 0 && o.file < source.fileCount) ? source.files[o.file] : "?";
        line = std::string(file) + ":" + std::to_string(o.line) +
               (m[3].matched ? "(" + m[3].str() + ")" : "") + m.suffix().str();
      }
    }
    out += line + "\n";
  }
  return out;
}

// Compiles the stage once more without its markers to name the file and line of
// each message; the driver's own log and the file table otherwise.
std::string
describeFailure(GLShader::Stage type,
                const std::string& text,
                const std::string& log,
                const ShaderSource& source)
{
  std::vector<LineOrigin> origins;
  const std::string plain = withoutLineMarkers(text, origins);
  GLShader probe(type);
  if (!probe.compileSourceCode(plain.c_str()) && !probe.log().empty()) {
    return namedLog(probe.log(), origins, source);
  }
  return log + "source strings: " + shaderFileTable(source);
}
} // namespace

uint64_t
shaderProgramBuildCount()
{
  return g_programBuilds;
}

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
buildShaderProgram(GLProgram& program,
                   GLShader& vertex,
                   const ShaderSource& vertexSource,
                   GLShader& fragment,
                   const ShaderSource& fragmentSource,
                   const std::string& prefix,
                   const std::vector<std::string>& fragmentDefines)
{
  ++g_programBuilds;
  vertex.compileSourceCode(vertexSource.text);
  if (!vertex.isCompiled()) {
    LOG_ERROR << prefix << ": Failed to compile vertex shader " << vertexSource.name << "\n"
              << describeFailure(GLShader::Vertex, vertexSource.text, vertex.log(), vertexSource);
  }
  const std::string fragmentText = shaderTextWithDefines(fragmentSource, fragmentDefines);
  fragment.compileSourceCode(fragmentText.c_str());
  if (!fragment.isCompiled()) {
    LOG_ERROR << prefix << ": Failed to compile fragment shader " << fragmentSource.name << "\n"
              << describeFailure(GLShader::Fragment, fragmentText, fragment.log(), fragmentSource);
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

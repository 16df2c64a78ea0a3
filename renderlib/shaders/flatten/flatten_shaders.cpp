// Build-time tool: flattens GLSL programs (files with `#include "common/..."` lines)
// into one C++ source of ShaderSource records, and into a flattened copy of each
// program for the offline GLSL check.
//
//   flatten_shaders ROOT OUT_DIR PROGRAM...
//
// PROGRAM names a file relative to ROOT (e.g. path_trace.frag.glsl); include paths
// are relative to ROOT as well. Each file of a program gets a source-string number
// (0 = the program, then includes in order of first use), and `#line L N` markers
// keep every line's number and file, so a compiler message "N:L" points into the
// right file; ShaderSource::files maps N back to the name. A file is included at
// most once per program (which also ends include cycles). Writes
//   OUT_DIR/renderlib/shaders/ShaderSources.h    one `shaders::k<Name>` per program
//   OUT_DIR/renderlib/shaders/ShaderSources.cpp
//   OUT_DIR/flat/PROGRAM                         the flattened text
//   OUT_DIR/flat/PROGRAM.files                   "N = file" per source string
// and rewrites a file only when its content changes. Any fault (missing file, bad
// include line, `#version` not first) prints "file:line: message" and exits 1, which
// fails the build.

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct Program
{
  std::string name;               // relative to the root
  std::string text;               // flattened
  std::vector<std::string> files; // source-string number -> file name
};

bool
readFile(const std::string& path, std::string& out)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// Writes only when the content differs, so an unchanged shader set rebuilds nothing.
bool
writeIfChanged(const std::string& path, const std::string& content)
{
  std::string old;
  if (readFile(path, old) && old == content) {
    return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

void
makeDirs(const std::string& path)
{
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      ::mkdir(path.substr(0, i).c_str(), 0755);
    }
  }
}

std::string
trim(const std::string& s)
{
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) {
    ++b;
  }
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) {
    --e;
  }
  return s.substr(b, e - b);
}

// Whether the line is a preprocessor directive with the given name, e.g. "include".
bool
isDirective(const std::string& line, const std::string& name, std::string* rest)
{
  std::string t = trim(line);
  if (t.empty() || t[0] != '#') {
    return false;
  }
  t = trim(t.substr(1));
  if (t.compare(0, name.size(), name) != 0 ||
      (t.size() > name.size() && !std::isspace(static_cast<unsigned char>(t[name.size()])))) {
    return false;
  }
  if (rest) {
    *rest = trim(t.substr(name.size()));
  }
  return true;
}

class Flattener
{
public:
  explicit Flattener(std::string root)
    : m_root(std::move(root))
  {
  }

  bool flatten(const std::string& name, Program& program)
  {
    program = Program{};
    program.name = name;
    m_numbers.clear();
    std::ostringstream out;
    const bool ok = addFile(name, "", 0, program, out);
    program.text = out.str();
    return ok;
  }

private:
  bool fail(const std::string& where, int line, const std::string& message)
  {
    std::cerr << where;
    if (line > 0) {
      std::cerr << ":" << line;
    }
    std::cerr << ": error: " << message << "\n";
    return false;
  }

  bool addFile(const std::string& name,
               const std::string& from,
               int fromLine,
               Program& program,
               std::ostream& out)
  {
    std::string text;
    if (!readFile(m_root + "/" + name, text)) {
      return from.empty()
               ? fail(m_root + "/" + name, 0, "shader program not found")
               : fail(m_root + "/" + from, fromLine, "included file \"" + name + "\" not found in " + m_root);
    }
    const int number = static_cast<int>(program.files.size());
    program.files.push_back(name);
    m_numbers[name] = number;

    std::istringstream lines(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(lines, line)) {
      ++lineNo;
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      std::string rest;
      if (isDirective(line, "version", nullptr)) {
        if (number != 0 || lineNo != 1) {
          return fail(m_root + "/" + name, lineNo, "#version belongs on the first line of a program only");
        }
        // Defines added when the program is built go right after this line; the
        // marker that follows them restores the numbering.
        out << line << "\n#line " << (lineNo + 1) << " " << number << "\n";
        continue;
      }
      if (isDirective(line, "include", &rest)) {
        if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"' ||
            rest.find('"', 1) != rest.size() - 1) {
          return fail(m_root + "/" + name, lineNo, "expected #include \"path relative to " + m_root + "\"");
        }
        const std::string inc = rest.substr(1, rest.size() - 2);
        if (inc.empty() || inc[0] == '/' || inc.find("..") != std::string::npos) {
          return fail(m_root + "/" + name, lineNo, "include path \"" + inc + "\" must stay below " + m_root);
        }
        if (m_numbers.count(inc)) {
          out << "// " << inc << " (included above)\n";
          continue;
        }
        out << "#line 1 " << program.files.size() << "\n";
        if (!addFile(inc, name, lineNo, program, out)) {
          return false;
        }
        out << "#line " << (lineNo + 1) << " " << number << "\n";
        continue;
      }
      out << line << "\n";
    }
    if (number == 0 && (text.empty() || !isDirective(text.substr(0, text.find('\n')), "version", nullptr))) {
      return fail(m_root + "/" + name, 1, "a program starts with its #version line");
    }
    return true;
  }

  std::string m_root;
  std::map<std::string, int> m_numbers;
};

// path_trace.frag.glsl -> PathTraceFrag
std::string
symbolFor(const std::string& name)
{
  std::string base = name;
  const size_t slash = base.find_last_of('/');
  if (slash != std::string::npos) {
    base = base.substr(slash + 1);
  }
  if (base.size() > 5 && base.compare(base.size() - 5, 5, ".glsl") == 0) {
    base.resize(base.size() - 5);
  }
  std::string symbol;
  bool upper = true;
  for (char c : base) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      symbol += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return symbol;
}

const char* const kDelimiter = "glsl";

} // namespace

int
main(int argc, char** argv)
{
  if (argc < 4) {
    std::cerr << "usage: flatten_shaders ROOT OUT_DIR PROGRAM...\n";
    return 2;
  }
  const std::string root = argv[1];
  const std::string outDir = argv[2];

  Flattener flattener(root);
  std::vector<Program> programs;
  for (int i = 3; i < argc; ++i) {
    Program p;
    if (!flattener.flatten(argv[i], p)) {
      return 1;
    }
    if (p.text.find(std::string(")") + kDelimiter + "\"") != std::string::npos) {
      std::cerr << root << "/" << p.name << ": error: contains )" << kDelimiter
                << "\", which ends the C++ raw string\n";
      return 1;
    }
    programs.push_back(std::move(p));
  }

  std::ostringstream h;
  h << "// Generated by flatten_shaders from renderlib/shaders/; edit the .glsl files.\n"
       "#pragma once\n\n#include \"renderlib/shaders/ShaderSource.h\"\n\nnamespace shaders {\n";
  std::ostringstream cpp;
  cpp << "// Generated by flatten_shaders from renderlib/shaders/; edit the .glsl files.\n"
         "#include \"renderlib/shaders/ShaderSources.h\"\n\nnamespace shaders {\n";
  for (const Program& p : programs) {
    const std::string symbol = symbolFor(p.name);
    h << "// " << p.name << "\nextern const ShaderSource k" << symbol << ";\n";
    cpp << "namespace {\nconst char* const k" << symbol << "Files[] = {";
    for (size_t i = 0; i < p.files.size(); ++i) {
      cpp << (i ? ", " : " ") << "\"" << p.files[i] << "\"";
    }
    cpp << " };\n}\nconst ShaderSource k" << symbol << " = { \"" << p.name << "\", R\"" << kDelimiter << "("
        << p.text << ")" << kDelimiter << "\", k" << symbol << "Files, " << p.files.size() << " };\n\n";
  }
  h << "} // namespace shaders\n";
  cpp << "} // namespace shaders\n";

  const std::string genDir = outDir + "/renderlib/shaders";
  makeDirs(genDir);
  bool ok = writeIfChanged(genDir + "/ShaderSources.h", h.str()) &&
            writeIfChanged(genDir + "/ShaderSources.cpp", cpp.str());
  for (const Program& p : programs) {
    const std::string flat = outDir + "/flat/" + p.name;
    makeDirs(flat.substr(0, flat.find_last_of('/')));
    std::string table;
    for (size_t i = 0; i < p.files.size(); ++i) {
      table += std::to_string(i) + " = " + p.files[i] + "\n";
    }
    ok = writeIfChanged(flat, p.text) && writeIfChanged(flat + ".files", table) && ok;
  }
  if (!ok) {
    std::cerr << outDir << ": error: cannot write the generated shader sources\n";
    return 1;
  }
  return 0;
}

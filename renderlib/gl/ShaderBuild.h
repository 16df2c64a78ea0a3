#pragma once

#include "renderlib/gl/Gl.h"
#include "renderlib/shaders/ShaderSource.h"

#include "renderlib/gl/GLProgram.h"

#include <cstdint>
#include <string>
#include <vector>

// The stage's text with "#define NAME" lines for the given names placed right
// after its #version line (the flattened text's first #line marker follows, so
// line numbers stay those of the files).
std::string shaderTextWithDefines(const ShaderSource& source, const std::vector<std::string>& defines);

// "0 = path_trace.frag.glsl, 1 = common/constants.glsl, ...": the files behind a
// compiler message's source-string numbers.
std::string shaderFileTable(const ShaderSource& source);

// The construction every shader-program class shares: compile both stages (the
// fragment stage with the given defines), link, and log each failure at error
// severity under the class's prefix; a failed stage's messages name the file and
// line of the shader source they point at (or come with the file table).
// Never fails: a broken program stays usable and its uniform locations come back
// as -1. Returns whether the program linked. Call with the program's context
// current.
bool buildShaderProgram(GLProgram& program,
                        GLShader& vertex,
                        const ShaderSource& vertexSource,
                        GLShader& fragment,
                        const ShaderSource& fragmentSource,
                        const std::string& prefix,
                        const std::vector<std::string>& fragmentDefines = {});

// Programs buildShaderProgram has compiled and linked in this process (any thread).
// Compiling is the costly part of making a renderer, so tests check with this count
// that programs are built once and not per resize.
uint64_t shaderProgramBuildCount();

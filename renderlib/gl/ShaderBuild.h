#pragma once

#include "renderlib/gl/Gl.h"

#include "renderlib/gl/GLProgram.h"

#include <string>

// The construction every shader-program class shares: compile both stages, link,
// and log each failure at error severity under the class's prefix. Never fails:
// a broken program stays usable and its uniform locations come back as -1.
// Returns whether the program linked.
bool buildShaderProgram(GLProgram& program,
                        GLShader& vertex,
                        const char* vertexSource,
                        GLShader& fragment,
                        const std::string& fragmentSource,
                        const std::string& prefix);

// Vertex stage shared by the copy, tone-map and path-trace programs: passes "uv"
// on as "vUv" and draws "position" in clip space.
extern const char* const kFullScreenQuadVertexSource;

#pragma once

// The one way the project includes OpenGL: libepoxy's dispatch header, which must
// come before any Qt OpenGL header so Qt does not pull in the system GL headers.
#include <epoxy/gl.h>

#pragma once

// One GLSL program stage as the build flattens it from renderlib/shaders/ (how to
// add one: the shaders row of the README's Layout table): the text starts with its
// #version line, and `#line L N` markers give every line its number L in
// source string N, the file files[N] (files[0] is the program file itself). The
// records live in the generated renderlib/shaders/ShaderSources.h as
// shaders::k<Name>, e.g. shaders::kPathTraceFrag for path_trace.frag.glsl. Static
// storage; never freed.
struct ShaderSource
{
  const char* name;
  const char* text;
  const char* const* files;
  int fileCount;
};

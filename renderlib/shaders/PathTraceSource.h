#pragma once

// GLSL 3.30 fragment source of the path-trace program, kept as four pieces that
// GLPTVolumeShader joins in order: declarations, sampling helpers, lights and
// materials, then volume marching and main().
extern const char* const kPathTraceFragmentPart1;
extern const char* const kPathTraceFragmentPart2;
extern const char* const kPathTraceFragmentPart3;
extern const char* const kPathTraceFragmentPart4;

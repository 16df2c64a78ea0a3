#pragma once

// GLSL 3.30 sources of the single-pass ray-march program (GLBasicVolumeShader). The
// vertex stage draws the unit cube; the fragment stage is the declarations and eye ray,
// then the box test, then one of the two marches, joined in that order after a
// "#define" block the program class writes (MIP_GROUPS n selects the
// maximum-intensity march over n textures of three channels each).
extern const char* const kBasicVolumeVertexSource;
extern const char* const kBasicVolumeFragmentHeader;
extern const char* const kBasicVolumeFragmentBox;
extern const char* const kBasicVolumeFragmentMarch;

#version 330 core
// Turns the XYZ running mean on texture unit 0 into display RGB:
// 1 - exp(-rgb * gain), every component (alpha too) clamped to [0, 1]. The colour
// stays premultiplied by the coverage in alpha, as the running mean holds it.
uniform float gInvExposure;
uniform sampler2D tTexture0;
in vec2 vUv;
out vec4 out_FragColor;

#include "common/colour.glsl"

void main()
{
  vec4 pixelColor = texture(tTexture0, vUv);
  pixelColor.rgb = XYZtoRGB(pixelColor.rgb);
  pixelColor.rgb = 1.0 - exp(-pixelColor.rgb * gInvExposure);
  out_FragColor = clamp(pixelColor, 0.0, 1.0);
}

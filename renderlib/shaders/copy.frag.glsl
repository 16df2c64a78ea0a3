#version 330 core
// Copies texture unit 0 ("tTexture0") into the bound framebuffer.
in vec2 vUv;
uniform sampler2D tTexture0;
out vec4 out_FragColor;
void main()
{
  out_FragColor = texture(tTexture0, vUv);
}

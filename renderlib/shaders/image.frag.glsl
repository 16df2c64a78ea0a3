#version 330 core
// Samples "tex" with v flipped: the texture's row 0 is the top of the image.
uniform sampler2D tex;
in VertexData
{
  vec2 f_texcoord;
} inData;
out vec4 outputColour;
void main()
{
  outputColour = texture(tex, vec2(inData.f_texcoord.x, 1.0 - inData.f_texcoord.y));
}

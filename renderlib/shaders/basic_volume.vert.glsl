#version 330 core
// The unit cube [-0.5, 0.5]^3 of the single-pass ray marcher (GLBasicVolumeShader) in
// clip space; its object-space position travels on to the march.
layout(location = 0) in vec3 position;
uniform mat4 modelViewMatrix;
uniform mat4 projectionMatrix;
out VertexData
{
  vec3 pObj;
} outData;
void main()
{
  outData.pObj = position;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}

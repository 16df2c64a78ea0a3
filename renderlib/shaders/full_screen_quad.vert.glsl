#version 330 core
// Shared by the copy, tone-map and path-trace programs: passes "uv" on as "vUv"
// and draws "position" in clip space.
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
out vec2 vUv;
void main()
{
  vUv = uv;
  gl_Position = vec4(position, 1.0);
}

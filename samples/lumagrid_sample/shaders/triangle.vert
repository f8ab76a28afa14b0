#version 450
// A small triangle per draw, placed by the push constants; no vertex buffers needed.
layout(push_constant) uniform Placement {
  vec2 offset;
  float scale;
  float depth;
} placement;

layout(location = 0) out vec3 colour;

const vec2 kCorners[3] = vec2[](vec2(0.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));
const vec3 kColours[3] = vec3[](vec3(1.0, 0.2, 0.2), vec3(0.2, 1.0, 0.2), vec3(0.2, 0.2, 1.0));

void main() {
  gl_Position = vec4(placement.offset + kCorners[gl_VertexIndex] * placement.scale, placement.depth, 1.0);
  colour = kColours[gl_VertexIndex];
}

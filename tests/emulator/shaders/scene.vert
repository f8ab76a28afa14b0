#version 450
// One small triangle per draw, no vertex buffers.
const vec2 kCorners[3] = vec2[](vec2(0.0, -0.5), vec2(0.5, 0.5), vec2(-0.5, 0.5));

void main() {
  gl_Position = vec4(kCorners[gl_VertexIndex] + vec2(0.1 * gl_InstanceIndex, 0.0), 0.5, 1.0);
}

#version 450
// values[i] = i * multiplier + frame: the host checks the last frame's result.
layout(local_size_x = 64) in;
layout(std430, binding = 0) buffer Values { uint values[]; };
layout(push_constant) uniform Params {
  uint multiplier;
  uint frame;
} params;

void main() {
  uint i = gl_GlobalInvocationID.x;
  values[i] = i * params.multiplier + params.frame;
}

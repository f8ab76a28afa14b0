// Help texts first written for the family-400 and family-500 profiles and reused word for word by the
// newer families. Kept byte for byte, trailing blanks included: clients show them as they are.
#pragma once

namespace hwl {
namespace desc {

// Reads like entry 4 of kF2x but ends in three blanks; since clients get the bytes as they are,
// the two can't be merged into one constant.
inline constexpr const char* kF4xVertexFetchStall =
    "Percentage of clock cycles where the GPU cannot make any more requests for vertex data.\nA high value for "
    "this metric implies the GPU cannot get vertex data from memory fast enough, and rendering performance may "
    "be negatively affected.   ";
// Matches entry 6 of kF3x except for the three blanks at the end, which are part of the text.
inline constexpr const char* kF4xTextureFetchStall =
    "Percentage of clock cycles where the shader processors cannot make any more requests for texture data.\nA "
    "high value for this metric implies the shaders cannot get texture data from the texture pipe (L1, L2 cache "
    "or memory) fast enough, and rendering performance may be negatively affected.   ";
// Ends in one blank and has no full stop; trimming or completing it would change what clients
// show.
inline constexpr const char* kF4xStalledOnSystemMemory =
    "Percentage of cycles the L2 cache is stalled waiting for data from system memory ";
// The line break separates the one-sentence summary from the detail on what is left out. This text
// and the per-vertex one below mirror each other, so a change to one usually concerns both.
inline constexpr const char* kF4xEFUPerFragment =
    "Average number of scalar fragment shader EFU instructions issued per shaded fragment.\nDoes not include "
    "Vertex EFU instructions";
inline constexpr const char* kF4xEFUPerVertex =
    "Average number of scalar vertex shader EFU instructions issued per shaded vertex.\nDoes not include "
    "fragment EFU instructions";
// Differs from entry 19 of kF2x by one letter, "spent" where that one has "spend", so it has its
// own constant instead of an alias.
inline constexpr const char* kF4xTimeShadingFragments =
    "Amount of time spent shading fragments compared to the total time spent shading everything.";
// The vertex counterpart, which differs from entry 20 of kF2x in the same single letter.
inline constexpr const char* kF4xTimeShadingVertices =
    "Amount of time spent shading vertices compared to the total time spent shading everything.";
inline constexpr const char* kF4xTimeALUsWorking =
    "Percentage of time the ALUs are working while the Shaders are busy.";
inline constexpr const char* kF4xTimeEFUsWorking =
    "Percentage of time the EFUs are working while the Shaders are busy.";
inline constexpr const char* kF4xSPMemoryRead =
    "Bytes of data read from memory by the Shader Processors, per second.";

// The advice after the line break is the same as in entry 7 of kF3x, double blank included, but
// the quantity is a count per pixel, not a percentage of clock cycles.
inline constexpr const char* kF5xL1TextureCacheMissPerPixel =
    "Average number of Texture L1 cache misses per pixel.\nLower values for this metric imply better memory "
    "coherency.  If this value is high, consider using compressed textures, reducing texture usage, etc.";
// Differs from entry 15 of kF3x only in the parenthesis that closes after "generated".
inline constexpr const char* kF5xPrimsClipped =
    "Percentage of primitives clipped by the GPU (where new primitives are generated).\nFor a primitive to be "
    "clipped, it has to have a visible portion inside the viewport but extend outside the 'guardband' - an area "
    "that surrounds the viewport and significantly reduces the number of primitives the hardware has to clip.";
// Has a single blank before "the GPU" where entry 45 of kF3x has two, so neither can stand in for
// the other.
inline constexpr const char* kF5xWriteTotal = "Total number of bytes written by the GPU to memory, per second.";
inline constexpr const char* kF5xGPUPreemption = "GPU preemption related metrics.";
inline constexpr const char* kF5xPreemptionsPerSecond = "The number of GPU preemptions that occurred, per second.";
// The unit is part of the text, so a value shown with it has to be in microseconds.
inline constexpr const char* kF5xAvgPreemptionDelay =
    "Average time (us) from the preemption request to preemption start.";

}  // namespace desc
}  // namespace hwl

// The help texts of the family-200 and family-300 profiles, indexed by metric id. The newer families
// reuse many of them word for word, so they live here once. Kept byte for byte, double blanks and all:
// clients show them as they are.
#pragma once

namespace hwl {
namespace desc {

// The position is the metric id, and the numbers in the comments are only labels that the compiler
// does not check. Inserting or removing an entry shifts every later text, and also those that kF3x
// takes from here by index. Adjacent literals are joined, so a comma lost between two entries
// still compiles: the two texts merge, the later ones move down by one and entry 28 becomes null.
// More than 29 entries fail to compile. Group headings such as entries 0, 3 and 8 use up ids like
// the other metrics do.
inline constexpr const char* kF2x[29] = {
    /* 0 */ "Basic GPU metrics.",
    /* 1 */ "Number of GPU clocks per second.",
    /* 2 */ "Percentage utilization of the GPU at the current clock rate.\nThis metric can provide you with a "
            "sense of how much time the GPU could be performing more work but is not.  For a typical game / "
            "fullscreen application scenario you would want this value to be 100%.",
    /* 3 */ "GPU metrics that measure stalls within the pipeline.",
    /* 4 */ "Percentage of clock cycles where the GPU cannot make any more requests for vertex data.\nA high "
            "value for this metric implies the GPU cannot get vertex data from memory fast enough, and rendering "
            "performance may be negatively affected.",
    /* 5 */ "Proportion of clock cycles in which a fragment shader is stalled waiting for texture data.\nA high "
            "value for this metric has a several possible causes:\nPoor cache coherency: texel requests are "
            "missing cache and pulling from external memory. Note that in this architecture, both fragment and "
            "vertex shaders share a common cache, so poor cache coherency could be due to either excess attribute "
            "or texture data. Use small vertex datatypes and compressed texture formats whenever possible.\n- "
            "Expensive texture processing: the texel processor is spending a lot of time converting or filtering "
            "texture data to fulfill shader requests. Float, half-float, and 3D textures are particularly "
            "costly.\n- Dominance of vertex data: the GPU is vertex-limited, and attribute data is crowding out "
            "texture data, resulting in poor texel fetch performance. For vertex-heavy applications, this may be "
            "expected and normal.",
    /* 6 */ "Proportion of clock cycles in which data is requested that is not in the L1 cache.\nThis can be "
            "caused by cache misses from either the vertex or fragment shaders.  Try using the fragment fetch "
            "stall or vertex fetch stall metrics to determine what is causing poor cache coherency and then "
            "further determine what is causing your poor cache coherency.",
    /* 7 */ "Proportion of clock cycles in which data is requested that is not in the L2 cache.\nThis can be "
            "caused by cache misses from either the vertex or fragment shaders.  Try using the fragment fetch "
            "stall or vertex fetch stall metrics to determine what is causing poor cache coherency and then "
            "further determine what is causing your poor cache coherency.",
    /* 8 */ "Metrics pertaining to pixel throughput.",
    /* 9 */ "Number of pixels written to memory, per second.",
    /* 10 */ "Metrics related to GPU shader processing.",
    /* 11 */ "Number of vertices submitted to the shader engine, per second.",
    /* 12 */ "Number of fragments submitted to the shader engine, per second.",
    /* 13 */ "Total number of scalar vertex shader instructions issued, per second.\nIncludes full precision ALU "
            "vertex instructions and EFU vertex instructions.  Does not include medium precision instructions "
            "(since they are not used for vertex shaders). Does not include vertex fetch or texture fetch "
            "instructions.",
    /* 14 */ "Total number of fragment shader instructions issued, per second.\nReported as full precision scalar "
            "ALU instructions - 2 medium precision instructions equal 1 full precision instruction. Also includes "
            "interpolation instructions (which are executed on the ALU hardware) and EFU (Elementary Function "
            "Unit) instructions. Does not include texture fetch instructions.",
    /* 15 */ "Average number of textures referenced per vertex.",
    /* 16 */ "Average number of textures referenced per fragment.",
    /* 17 */ "Average number of vertex scalar shader ALU instructions issued per shaded vertex.\nDoes not include "
            "fragment shader instructions.",
    /* 18 */ "Average number of scalar fragment shader ALU instructions issued per shaded fragment, expressed as "
            "full precision ALUs (2 mediump = 1 fullp).\nIncludes interpolation instruction.  Does not include "
            "vertex shader instructions.",
    /* 19 */ "Amount of time spend shading fragments compared to the total time spent shading everything.",
    /* 20 */ "Amount of time spend shading vertices compared to the total time spent shading everything.",
    /* 21 */ "Percent of maximum shader capacity (ALU operations) utilized.\nFor each cycle that the shaders are "
            "working, the average percentage of the total shader ALU capacity that is utilized for that cycle.",
    /* 22 */ "GPU memory access related metrics.",
    /* 23 */ "Number of texture/vertex BW read from memory.\nThis metric represents the texture and vertex data "
            "bytes read from memory per second.",
    /* 24 */ "Bytes of data read by the Primitive Controller (PC) from memory, per second.\nThis is almost all "
            "vertex index information.  All draw commands have an index per vertex; glDrawElements index lists "
            "are supplied by the user.  glDrawArrays generate an internal index list.",
    /* 25 */ "Number of command BW read from memory.\nThis metric represents the command bytes read from memory "
            "per second.",
    /* 26 */ "Number of command BW written to memory.\nThis metric represents the command bytes written to memory "
            "per second.",
    /* 27 */ "Number of total memory BW read from memory.\nThis metric represents the total number of bytes read "
            "from memory per second.",
    /* 28 */ "Number of total BW written to memory.\nThis metric represents the total bytes written to memory per "
            "second.",
};

// Entries written as kF2x[n] share the pointer of the older text, so editing that text changes
// both families; a wording meant for one family needs its own literal here. The ids of the two
// tables drift apart as metrics are added: entry 9 of kF2x is entry 11 here, and entry 24 is entry
// 43. Near matches are spelled out: entry 31 equals entry 18 of kF2x except for a line break in
// place of two blanks. kF2x has to stay defined above this table, because its elements are read
// while this one is initialised.
inline constexpr const char* kF3x[48] = {
    /* 0 */ kF2x[0],
    /* 1 */ kF2x[1],
    /* 2 */ kF2x[2],
    /* 3 */ "Percentage utilization of the GPU.",
    /* 4 */ kF2x[3],
    /* 5 */ kF2x[4],
    /* 6 */ "Percentage of clock cycles where the shader processors cannot make any more requests for texture "
            "data.\nA high value for this metric implies the shaders cannot get texture data from the texture "
            "pipe (L1, L2 cache or memory) fast enough, and rendering performance may be negatively affected.",
    /* 7 */ "Percentage of clock cycles where the GPU made a texture memory request from the L1 cache but the "
            "requested memory was not found.\nLower values for this metric imply better memory coherency.  If "
            "this value is high, consider using compressed textures, reducing texture usage, etc.",
    /* 8 */ "Number of L1 texture cache misses divided by L1 texture cache requests.\nThis metric does not "
            "consider how many texture requests are made per time period (like the '% GPU L1 Texture cache miss' "
            "metric), but is simple miss to request ratio.",
    /* 9 */ "Number of L2 texture cache misses divided by L2 texture cache requests.\nThis metric does not "
            "consider how many texture requests are made per time period, but is simple miss to request ratio.",
    /* 10 */ kF2x[8],
    /* 11 */ kF2x[9],
    /* 12 */ "Metrics relating to primitive counts, rejection, etc.",
    /* 13 */ "Number of polygons submitted to the GPU, per second, before any hardware clipping.",
    /* 14 */ "Percentage of primitives that are trivially rejected.\nA primitive can be trivially rejected if it "
            "outside the visible region of the render surface.  These primitives are ignored by the rasterizer.",
    /* 15 */ "Percentage of primitives clipped by the GPU (where new primitives are generated.\nFor a primitive to "
            "be clipped, it has to have a visible portion inside the viewport but extend outside the 'guardband' "
            "- an area that surrounds the viewport and significantly reduces the number of primitives the "
            "hardware has to clip.",
    /* 16 */ "Average number of vertices per polygon.\nThis will be around 3 for triangles, and close to 1 for "
            "triangle strips.",
    /* 17 */ "Average number of pixels per polygon.\nCorvane's binning architecture will count a primitive for "
            "each 'bin' it covers, so this metric may not exactly match expectations.",
    /* 18 */ "Number of vertices used from the post-transform vertex buffer cache.\nA vertex may be used in "
            "multiple primitives; a high value for this metric (compared to number of vertices shaded) indicates "
            "good re-use of transformed vertices, reducing vertex shader workload.",
    /* 19 */ kF2x[10],
    /* 20 */ "Percentage of time that all Shader cores are busy.",
    /* 21 */ kF2x[11],
    /* 22 */ kF2x[12],
    /* 23 */ kF2x[13],
    /* 24 */ kF2x[14],
    /* 25 */ "Total number of full precision fragment shader instructions issued, per second.\nDoes not include "
            "medium precision instructions or texture fetch instructions.",
    /* 26 */ "Total number of half precision Scalar fragment shader instructions issued, per second.\nDoes not "
            "include full precision instructions or texture fetch instructions.",
    /* 27 */ "Total number of Scalar fragment shader Elementary Function Unit (EFU) instructions issued, per "
            "second.\nThese include math functions like sin, cos, pow, etc.",
    /* 28 */ kF2x[15],
    /* 29 */ kF2x[16],
    /* 30 */ kF2x[17],
    /* 31 */ "Average number of scalar fragment shader ALU instructions issued per shaded fragment, expressed as "
            "full precision ALUs (2 mediump = 1 fullp).\nIncludes interpolation instruction.\nDoes not include "
            "vertex shader instructions.",
    /* 32 */ kF2x[19],
    /* 33 */ kF2x[20],
    /* 34 */ kF2x[21],
    /* 35 */ "Percent of maximum shader capacity (EFU operations) utilized.\nFor each cycle that the shaders are "
            "working, the average percentage of the total shader ALU capacity that is utilized for that cycle.",
    /* 36 */ "Percent of texels filtered using the 'Nearest' sampling method.",
    /* 37 */ "Percent of texels filtered using the 'Linear' sampling method.",
    /* 38 */ "Percent of texels filtered using the 'Anisotropic' sampling method.",
    /* 39 */ "Percent of texels coming from a non-base MIP level.",
    /* 40 */ kF2x[22],
    /* 41 */ "Bytes of texture data read from memory per second.",
    /* 42 */ "Bytes of vertex data read from memory per second.",
    /* 43 */ kF2x[24],
    /* 44 */ "Total number of bytes read by the GPU from memory, per second.",
    /* 45 */ "Total number of bytes written by  the GPU to memory, per second.",
    /* 46 */ "Average number of bytes transferred from main memory for each fragment.",
    /* 47 */ "Average number of bytes transferred from main memory for each vertex.",
};

}  // namespace desc
}  // namespace hwl

/*
 * Maps the counter library's per-second metrics to the texts of their totals. The metric service
 * calls the lookup with a record's name while building GPU-scope and hardware-trace entries, and
 * on a match adds a second entry that takes its name and description from the row but keeps the
 * record's key and countables. For example, "Read Total (Bytes/sec)" leads to "Read Total
 * (Bytes)". The rows are constant and hold string literals, so the pointers handed out stay valid
 * for the life of the process. The irregular spelling and spacing in the rows is data and must not
 * be tidied.
 */
#include "collector/RateTotalMetricTable.h"

namespace TRV {

// Texts are the counter library's own, byte for byte (doubled spaces and all), so a lookup by the
// library's rate name finds them and the totals read like the library's other descriptions.
const RateTotalMetricRow RateTotalMetricTable[kRateTotalMetricRowCount] = {
    {"Clocks / Second",
     "Number of GPU clocks per second.",
     "Clocks",
     "Number of GPU clocks"},
    {"Pre-clipped Polygons/Second",
     "Number of polygons submitted to the GPU, per second, before any hardware clipping.",
     "Pre-clipped Polygon",
     "Number of polygons submitted to the GPU before any hardware clipping."},
    {"Read Total (Bytes/sec)",
     "Total number of bytes read by the GPU from memory, per second.",
     "Read Total (Bytes)",
     "Total number of bytes read by the GPU from memory."},
    {"Write Total (Bytes/sec)",
     "Total number of bytes written by  the GPU to memory, per second.",
     "Write Total (Bytes)",
     "Total number of bytes written by  the GPU to memory."},
    {"CP Data read (Bytes/sec)",
     "Bytes of data read by the Command Processor from memory, per second.",
     "CP Data read (Bytes)",
     "Bytes of data read by the Command Processor from memory."},
    {"Texture Memory Read BW (Bytes/Second)",
     "Bytes of texture data read from memory per second.",
     "Texture Memory Read BW (Bytes)",
     "Bytes of texture data read from memory."},
    {"XBWC Texture Memory Read BW (Bytes/Second)",
     "Bytes of XBWC compressed texture data read from memory per second.",
     "XBWC Texture Memory Read BW (Bytes)",
     "Bytes of XBWC compressed texture data read from memory."},
    {"Vertex Memory Read (Bytes/Second)",
     "Bytes of vertex data read from memory per second.",
     "Vertex Memory Read (Bytes)",
     "Bytes of vertex data read from memory."},
    {"SP Memory Read (Bytes/Second)",
     "Bytes of data read from memory by the Shader Processors, per second.",
     "SP Memory Read (Bytes)",
     "Bytes of data read from memory by the Shader Processors."},
    {"VisStream Writes (Bytes/sec)",
     "Total number of bytes written by the Visiblity Stream Compressors to memory, per second.",
     "VisStream Writes (Bytes)",
     "Total number of bytes written by the Visiblity Stream Compressors to memory."},
    {"Vertices Shaded / Second",
     "Number of vertices submitted to the shader engine, per second.",
     "Vertices Shaded",
     "Number of vertices submitted to the shader engine."},
    {"Fragments Shaded / Second",
     "Number of fragments submitted to the shader engine, per second.",
     "Fragments Shaded",
     "Number of fragments submitted to the shader engine."},
    {"Vertex Instructions / Second",
     "Total number of scalar vertex shader instructions issued, per second.\n\nIncludes full precision ALU vertex instructions and EFU vertex instructions.  Does not include medium precision instructions (since they are not used for vertex shaders). Does not include vertex fetch or texture fetch instructions.",
     "Vertex Instructions",
     "Total number of scalar vertex shader instructions issued.\n\nIncludes full precision ALU vertex instructions and EFU vertex instructions.  Does not include medium precision instructions (since they are not used for vertex shaders). Does not include vertex fetch or texture fetch instructions."},
    {"Fragment Instructions / Second",
     "Total number of fragment shader instructions issued, per second.\n\nReported as full precision scalar ALU instructions - 2 medium precision instructions equal 1 full precision instruction. Also includes interpolation instructions (which are executed on the ALU hardware) and EFU (Elementary Function Unit) instructions. Does not include texture fetch instructions.",
     "Fragment Instructions",
     "Total number of fragment shader instructions issued.\n\nReported as full precision scalar ALU instructions - 2 medium precision instructions equal 1 full precision instruction. Also includes interpolation instructions (which are executed on the ALU hardware) and EFU (Elementary Function Unit) instructions. Does not include texture fetch instructions."},
    {"Fragment ALU Instructions / Sec (Full)",
     "Total number of full precision fragment shader instructions issued, per second.\n\n. Does not include medium precision instructions or texture fetch instructions.",
     "Fragment ALU Instructions(Full)",
     "Total number of full precision fragment shader instructions issued.\n\n. Does not include medium precision instructions or texture fetch instructions."},
    {"Fragment ALU Instructions / Sec (Half)",
     "Total number of half precision Scalar fragment shader instructions issued, per second.\n\n. Does not include full precision instructions or texture fetch instructions.",
     "Fragment ALU Instructions(Half)",
     "Total number of half precision Scalar fragment shader instructions issued.\n\n. Does not include full precision instructions or texture fetch instructions."},
    {"Fragment Interpolation Instructions / Second",
     "Total number of Scalar fragment shader Interpolation instructions issued, per second.",
     "Fragment Interpolation Instructions",
     "Total number of Scalar fragment shader Interpolation instructions issued."},
    {"Fragment EFU Instructions / Second",
     "Total number of Scalar fragment shader Elementary Function Unit (EFU) instructions issued, per second.\n\n.  These include math functions like sin, cos, pow, etc.",
     "Fragment EFU Instructions",
     "Total number of Scalar fragment shader Elementary Function Unit (EFU) instructions issued.\n\n.  These include math functions like sin, cos, pow, etc."},
};

// Scans the rows from the top and returns a pointer into the table, so the caller neither frees
// nor copies it. The scan covers the full declared size, so kRateTotalMetricRowCount must equal
// the number of rows written out: a larger count would leave trailing rows with null names, and
// comparing a std::string with a null pointer is undefined behaviour. A smaller one would not
// compile. Adding a metric therefore means changing the row and the count together.
const RateTotalMetricRow* FindRateTotalMetric(const std::string& rateName) {
  for (const RateTotalMetricRow& row : RateTotalMetricTable) {
    // Compares the whole text, with no trimming or case folding. "Clocks / Second" matches the
    // first row, while "Clocks/Second" matches none, and neither does a total's name such as
    // "Clocks". The suffixes differ between rows ("/ Second", "/sec", "/ Sec"), so a name cannot
    // be derived from another row's pattern.
    if (rateName == row.rateName) return &row;
  }
  // An ordinary outcome, not an error: the metric service then adds no total for that metric, so a
  // rate without a row here goes without one.
  return nullptr;
}

}  // namespace TRV

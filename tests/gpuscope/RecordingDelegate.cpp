/*
 * Compares and prints the parser calls that the delegate has stored, so that tests can check whole
 * sequences and get readable failures. The per-record equalities feed the comparison of two Calls,
 * which goes through the variant and therefore needs one for each record type it can hold. On
 * output, Printer picks a short summary for records with a vector or string and a plain word dump
 * for the rest. The operators live in the records' own namespace, where the variant, the vector
 * and the test framework find them by argument-dependent lookup.
 */
#include "tests/gpuscope/RecordingDelegate.h"

#include <cstring>
#include <ostream>

namespace GPUScopeAPI {

bool operator==(const DvxGpuScopeHeaderStruct& a, const DvxGpuScopeHeaderStruct& b) {
  return a.version == b.version && a.scopeMode == b.scopeMode && a.counters == b.counters;
}
bool operator==(const TglGpuScopeHeaderStruct& a, const TglGpuScopeHeaderStruct& b) {
  return a.version == b.version && a.counters == b.counters;
}
bool operator==(const DvxGpuScopeStagePacketStruct& a, const DvxGpuScopeStagePacketStruct& b) {
  return a.stage == b.stage && a.event == b.event && a.values == b.values;
}
bool operator==(const DvxGpuScopeDrawcallPacketStruct& a, const DvxGpuScopeDrawcallPacketStruct& b) {
  return a.stage == b.stage && a.drawtype == b.drawtype && a.drawId == b.drawId && a.values == b.values;
}
bool operator==(const TglGpuScopeDrawcallPacketStruct& a, const TglGpuScopeDrawcallPacketStruct& b) {
  return a.stage == b.stage && a.drawtype == b.drawtype && a.values == b.values;
}
// The surface, program, marker, data and register records are all-u32 with no padding.
bool operator==(const DvxGpuScopeSurfacePacketStruct& a, const DvxGpuScopeSurfacePacketStruct& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}
bool operator==(const TglGpuScopeSurfacePacketStruct& a, const TglGpuScopeSurfacePacketStruct& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}
bool operator==(const DvxGpuScopeProgramPacketStruct& a, const DvxGpuScopeProgramPacketStruct& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}
bool operator==(const DvxGpuScopeMarkerPacketStruct& a, const DvxGpuScopeMarkerPacketStruct& b) {
  return a.marker == b.marker;
}
bool operator==(const DvxGpuScopeDataPacketStruct& a, const DvxGpuScopeDataPacketStruct& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}
bool operator==(const DvxGpuScopeRegDataPacketStruct& a, const DvxGpuScopeRegDataPacketStruct& b) {
  return a.word == b.word;
}
bool operator==(const GpuScopeParserErrorStruct& a, const GpuScopeParserErrorStruct& b) {
  return a.code == b.code && a.message == b.message;
}

// The slot has to be compared too: a Dvx and a Tgl stage record share one type, so equal contents
// alone would make them the same call. The variant compares which type it holds before comparing
// values.
bool operator==(const Call& a, const Call& b) { return a.slot == b.slot && a.record == b.record; }

namespace {

// Reads the record as consecutive 32-bit words, so it suits only records made up entirely of such
// fields.
void PrintWords(std::ostream& os, const void* record, size_t size) {
  const auto* words = static_cast<const uint32_t*>(record);
  for (size_t i = 0; i < size / 4; ++i) os << (i ? "," : "") << words[i];
}

// An exact non-template overload wins over the template, which keeps records with vectors or
// strings out of the word dump. A new record type with such a member needs its own overload here,
// or its internal pointers would be printed as numbers.
struct Printer {
  std::ostream& os;
  void operator()(const DvxGpuScopeHeaderStruct& r) { os << "v" << r.version << " mode " << r.scopeMode << " n " << r.counters.size(); }
  void operator()(const TglGpuScopeHeaderStruct& r) { os << "v" << r.version << " n " << r.counters.size(); }
  void operator()(const DvxGpuScopeStagePacketStruct& r) { os << r.stage << "/" << r.event << " n " << r.values.size(); }
  void operator()(const DvxGpuScopeDrawcallPacketStruct& r) { os << r.stage << "/" << r.drawtype << "/" << r.drawId << " n " << r.values.size(); }
  void operator()(const TglGpuScopeDrawcallPacketStruct& r) { os << r.stage << "/" << r.drawtype << " n " << r.values.size(); }
  void operator()(const GpuScopeParserErrorStruct& r) { os << r.code << "=" << r.message; }
  template <typename R>
  void operator()(const R& r) { PrintWords(os, &r, sizeof(r)); }
};

}  // namespace

std::ostream& operator<<(std::ostream& os, const Call& call) {
  os << "{slot " << static_cast<int>(call.slot) << ": ";
  std::visit(Printer{os}, call.record);
  return os << "}";
}

// Returns copies in call order. The std::get cannot throw for calls stored by the delegate,
// because the Error slot is always stored with an error record.
std::vector<GpuScopeParserErrorStruct> RecordingDelegate::Errors() const {
  std::vector<GpuScopeParserErrorStruct> errors;
  for (const Call& call : calls)
    if (call.slot == Slot::Error) errors.push_back(std::get<GpuScopeParserErrorStruct>(call.record));
  return errors;
}

}  // namespace GPUScopeAPI

// A parser delegate that keeps every call, in order, as a copy of its record, for tests to compare with
// what they wrote.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "gpuscope/GPUScopeParserDelegate.h"
#include "gpuscope/GPUScopeTypes.h"

namespace GPUScopeAPI {

// Field-wise equality of the records, so that tests can compare whole sequences.
bool operator==(const DvxGpuScopeHeaderStruct& a, const DvxGpuScopeHeaderStruct& b);
bool operator==(const TglGpuScopeHeaderStruct& a, const TglGpuScopeHeaderStruct& b);
// Stage records of both stream kinds use this one, as they share the type.
bool operator==(const DvxGpuScopeStagePacketStruct& a, const DvxGpuScopeStagePacketStruct& b);
bool operator==(const DvxGpuScopeDrawcallPacketStruct& a, const DvxGpuScopeDrawcallPacketStruct& b);
bool operator==(const TglGpuScopeDrawcallPacketStruct& a, const TglGpuScopeDrawcallPacketStruct& b);
// Surface records are compared byte by byte, so a new field joins the comparison by itself, but
// one that introduced padding would make equal records differ.
bool operator==(const DvxGpuScopeSurfacePacketStruct& a, const DvxGpuScopeSurfacePacketStruct& b);
bool operator==(const TglGpuScopeSurfacePacketStruct& a, const TglGpuScopeSurfacePacketStruct& b);
bool operator==(const DvxGpuScopeProgramPacketStruct& a, const DvxGpuScopeProgramPacketStruct& b);
bool operator==(const DvxGpuScopeMarkerPacketStruct& a, const DvxGpuScopeMarkerPacketStruct& b);
bool operator==(const DvxGpuScopeDataPacketStruct& a, const DvxGpuScopeDataPacketStruct& b);
bool operator==(const DvxGpuScopeRegDataPacketStruct& a, const DvxGpuScopeRegDataPacketStruct& b);
bool operator==(const GpuScopeParserErrorStruct& a, const GpuScopeParserErrorStruct& b);

// Which slot was called; stage, program and data records share one type between the stream kinds.
enum class Slot {
  // Markers have a slot for Dvx streams only, while Error serves both kinds.
  DvxHeader, DvxStage, DvxDrawcall, DvxSurface, DvxProgram, DvxMarker, DvxData, DvxRegData,
  TglHeader, TglStage, TglDrawcall, TglSurface, TglProgram, TglData, TglRegData, Error,
};

using AnyRecord =
    std::variant<DvxGpuScopeHeaderStruct, TglGpuScopeHeaderStruct, DvxGpuScopeStagePacketStruct,
                 DvxGpuScopeDrawcallPacketStruct, TglGpuScopeDrawcallPacketStruct, DvxGpuScopeSurfacePacketStruct,
                 TglGpuScopeSurfacePacketStruct, DvxGpuScopeProgramPacketStruct, DvxGpuScopeMarkerPacketStruct,
                 DvxGpuScopeDataPacketStruct, DvxGpuScopeRegDataPacketStruct, GpuScopeParserErrorStruct>;

// One delegate call, complete in itself: the record is a copy, so it stays valid after the parser
// has moved on or gone.
struct Call {
  Slot slot;
  AnyRecord record;
  // Identifies the parser that made the call and does not keep it alive. A Call may outlast its
  // parser, so use the pointer for comparison and do not follow it.
  GPUScopeParser* owner;
};
// Expected calls can therefore be written without knowing the parser's address.
bool operator==(const Call& a, const Call& b);  // slot and record; the owner is not compared
std::ostream& operator<<(std::ostream& os, const Call& call);

// Each override passes its slot, the parser and the record to Add, which appends them to one list.
// Records and errors thus keep their relative order, as in a header followed by error 1 and then
// error 3.
class RecordingDelegate : public GPUScopeParserDelegate {
 public:
  // Nothing here clears the list, so a delegate reused for several buffers gathers the calls of
  // all of them; use a new one, or clear it, to look at a single parse.
  std::vector<Call> calls;
  std::vector<GpuScopeParserErrorStruct> Errors() const;

  // This and the overrides below dereference the record pointer without a check, so the parser
  // must pass a valid record. They copy it during the call and do not keep the pointer.
  void ProcessDvxGpuScopeHeader(GPUScopeParser* o, const DvxGpuScopeHeaderStruct* r) override { Add(Slot::DvxHeader, o, *r); }
  void ProcessDvxStage(GPUScopeParser* o, const DvxGpuScopeStagePacketStruct* r) override { Add(Slot::DvxStage, o, *r); }
  void ProcessDvxDrawcall(GPUScopeParser* o, const DvxGpuScopeDrawcallPacketStruct* r) override { Add(Slot::DvxDrawcall, o, *r); }
  void ProcessDvxSurface(GPUScopeParser* o, const DvxGpuScopeSurfacePacketStruct* r) override { Add(Slot::DvxSurface, o, *r); }
  void ProcessDvxProgram(GPUScopeParser* o, const DvxGpuScopeProgramPacketStruct* r) override { Add(Slot::DvxProgram, o, *r); }
  void ProcessDvxMarker(GPUScopeParser* o, const DvxGpuScopeMarkerPacketStruct* r) override { Add(Slot::DvxMarker, o, *r); }
  void ProcessDvxData(GPUScopeParser* o, const DvxGpuScopeDataPacketStruct* r) override { Add(Slot::DvxData, o, *r); }
  void ProcessDvxRegData(GPUScopeParser* o, const DvxGpuScopeRegDataPacketStruct* r) override { Add(Slot::DvxRegData, o, *r); }
  void ProcessTglGpuScopeHeader(GPUScopeParser* o, const TglGpuScopeHeaderStruct* r) override { Add(Slot::TglHeader, o, *r); }
  void ProcessTglStage(GPUScopeParser* o, const TglGpuScopeStagePacketStruct* r) override { Add(Slot::TglStage, o, *r); }
  void ProcessTglDrawcall(GPUScopeParser* o, const TglGpuScopeDrawcallPacketStruct* r) override { Add(Slot::TglDrawcall, o, *r); }
  void ProcessTglSurface(GPUScopeParser* o, const TglGpuScopeSurfacePacketStruct* r) override { Add(Slot::TglSurface, o, *r); }
  // The Tgl program type is not listed in AnyRecord under its own name and relies on being the
  // same type as the Dvx one, as the stage, data and register records do. If it became a separate
  // struct, the variant would need another alternative and the .cpp a matching equality.
  void ProcessTglProgram(GPUScopeParser* o, const TglGpuScopeProgramPacketStruct* r) override { Add(Slot::TglProgram, o, *r); }
  void ProcessTglData(GPUScopeParser* o, const TglGpuScopeDataPacketStruct* r) override { Add(Slot::TglData, o, *r); }
  void ProcessTglRegData(GPUScopeParser* o, const TglGpuScopeRegDataPacketStruct* r) override { Add(Slot::TglRegData, o, *r); }
  void ProcessParserError(GPUScopeParser* o, const GpuScopeParserErrorStruct* r) override { Add(Slot::Error, o, *r); }

 private:
  // The variant chooses its alternative from the type of the record, while the slot is given by
  // the caller. The two must agree, because readers check the slot first and then call std::get
  // for the matching type.
  template <typename R>
  void Add(Slot slot, GPUScopeParser* owner, const R& record) {
    calls.push_back(Call{slot, AnyRecord(record), owner});
  }
};

}  // namespace GPUScopeAPI

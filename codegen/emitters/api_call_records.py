"""The fixed part of every API-call record as a plain structure whose layout is the wire layout, with
its token id, and static_asserts on its size and every offset."""

from . import common
import api_records
import layer_tables
import record_tables

FILE = "TglApiCallRecords.h"


def struct_name(command_name: str) -> str:
    return f"TglApiRecord{command_name[2:]}"


def _member(f: api_records.Field) -> str:
    if f.ctype.endswith("]"):
        base, count = f.ctype[:-1].split("[")
        return f"  {base} {f.name}[{count}];"
    return f"  {f.ctype} {f.name};"


def struct_body(name: str, fields, start: int, size: int):
    """Members from offset `start` on, with explicit pad members (zeroed by value-initialisation),
    and the asserts on their offsets."""
    body, asserts, offset, pads = [], [], start, 0
    for f in fields:
        if f.offset > offset:
            body.append(f"  uint8_t pad{pads}[{f.offset - offset}];")
            pads += 1
        body.append(_member(f))
        asserts.append(f"static_assert(offsetof({name}, {f.name}) == {f.offset});")
        offset = f.offset + f.width
    if size > offset:
        body.append(f"  uint8_t pad{pads}[{size - offset}];")
    return body, asserts


def record_struct(r: api_records.ApiRecord):
    name = struct_name(r.command)
    body, asserts = struct_body(name, r.fields, api_records.HEADER_SIZE, r.size)
    lines = [f"// {r.command}", f"struct {name} {{", f"  static constexpr uint32_t kId = 0x{0x0B050000 + r.number:08X}u;",
             "  TSTREAMVkApiCallHeader header;"]
    return lines + body + ["};", f"static_assert(sizeof({name}) == {r.size});"] + asserts + [""]


def records(registry):
    """Every intercepted entry point's record, in command-number order."""
    names = sorted(layer_tables.intercepted_names(), key=lambda n: record_tables.API_CALL_RECORDS[n][0])
    return [api_records.api_record(registry, n) for n in names]


def emit(registry):
    out = [common.banner("The fixed parts of the API-call records, one per intercepted entry point."),
           "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "",
           '#include "core/plugins/gputgl/shim/TStreamPayloads.h"', "",
           "// Each begins with the 32-byte call header; arguments, value words and the result follow at the",
           "// offsets asserted below. Unset bytes are named pad members, so a value-initialised record",
           "// sends zeros there.", ""]
    for r in records(registry):
        out += record_struct(r)
    return {FILE: "\n".join(out)}

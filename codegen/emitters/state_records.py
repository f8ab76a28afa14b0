"""The state records built so far (record_tables.STATE_RECORDS): each record type with its default and
converting constructors, and its sender, which puts the record and its trailing data on the link as one
TSTREAM_VK_STATE token."""

from . import common
from .api_call_records import struct_body
import api_records
import record_tables

HEADER = "TglStateRecords.h"
SOURCE = "TglStateRecords.cpp"


def record_name(type_name: str) -> str:
    return f"_TSTREAMVkState{type_name}"


def has_sender(type_name: str) -> bool:
    return type_name in record_tables.STATE_RECORDS


def _defaulted(member_line: str) -> str:
    """A member declaration with a zero default (the size word gets its value separately)."""
    return member_line[:-1] + (" = {};" if "[" in member_line else " = 0;")


def _record(layout):
    name = record_name(layout.type)
    body, asserts = struct_body(name, layout.fields, 0, layout.size)
    body = [_defaulted(line) if not line.startswith("  uint32_t size;") else f"  uint32_t size = {layout.size};"
            for line in body]
    lines = [f"// {layout.type}: record {layout.ordinal}", f"struct {name} {{",
             f"  static constexpr uint32_t kId = 0x{0x0B030000 + layout.ordinal:08X}u;"]
    lines += body
    lines += ["", f"  {name}() = default;", f"  explicit {name}(const {layout.type}& value);", "};",
              f"static_assert(sizeof({name}) == {layout.size});"] + asserts + [""]
    lines += [f"inline {name}::{name}(const {layout.type}& value) {{"]
    for f in layout.fields[1:]:
        if f.ctype.endswith("]"):
            lines.append(f"  memcpy({f.name}, {f.value}, sizeof({f.name}));")
        else:
            lines.append(f"  {f.name} = {f.value};")
    lines += ["}", ""]
    return lines


def _sender(registry, layout):
    members = {m.name: m for m in registry.types[layout.type].members}
    trailing = record_tables.STATE_TRAILING.get(layout.type, [])
    lines = [f"void TglSendStateToken(const {layout.type}& value, uint32_t instance) {{",
             f"  const {record_name(layout.type)} record(value);"]
    if not trailing:
        lines.append("  TglSendStateRecord(record.kId, instance, &record, sizeof(record), nullptr);")
        return lines + ["}", ""]
    sizes = " + ".join(f"uint64_t{{value.{count}}} * {width}" for _, count, width in trailing)
    lines.append(f"  TglTrailingData trailing({sizes});")
    for array, count, width in trailing:
        element = api_records.scalar(registry, members[array].type)[1]
        if element == width:
            lines.append(f"  trailing.Copy(value.{array}, value.{count});")
        elif (element, width) == (4, 8):
            lines.append(f"  trailing.Widen(value.{array}, value.{count});")
        else:
            raise ValueError(f"{layout.type}.{array}: {element}-byte elements in {width}-byte slots")
    lines.append("  TglSendStateRecord(record.kId, instance, &record, sizeof(record), &trailing);")
    return lines + ["}", ""]


def emit(registry):
    layouts = [api_records.state_record(registry, name)
               for name in sorted(record_tables.STATE_RECORDS, key=lambda n: record_tables.STATE_RECORDS[n][0])]
    header = [common.banner("State records: the layer's flat image of one Vulkan structure per token."),
              "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "#include <cstring>", "",
              '#include "core/plugins/gputgl/shim/TglRecordStreaming.h"', common.include("VkLegacyDeclarations.h"),
              "",
              "// The default constructor zeroes the record and sets its size word; the converting constructor",
              "// fills it from the structure, following no pointer (pointers travel as their values).", ""]
    for layout in layouts:
        header += _record(layout)
    header += ["// Senders: the record and its trailing data as one token, with `instance` as its instance.",
               "// The caller holds the layer lock for a group of records."]
    header += [f"void TglSendStateToken(const {layout.type}& value, uint32_t instance);" for layout in layouts]
    header += ["",
               "// One record per element; nothing for a null array.",
               "template <typename T>",
               "void TglSendStateTokens(const T* items, uint64_t count) {",
               "  if (items == nullptr) return;",
               "  const uint32_t instance = TglStreamInstance();",
               "  for (uint64_t i = 0; i < count; ++i) TglSendStateToken(items[i], instance);",
               "}", ""]
    source = [common.banner("State-record senders."), common.include(HEADER), ""]
    for layout in layouts:
        source += _sender(registry, layout)
    return {HEADER: "\n".join(header), SOURCE: "\n".join(source)}

"""Layouts of the API-call records and state records, computed from the registry by the record rules
and checked against record_tables.py.

An API-call record is a 32-byte header, then one field per parameter in declaration order (each at the
next multiple of its width), a value word after every output pointer to a single value, the result,
and padding up to a multiple of 8. Arrays and byte buffers travel as extra blocks after the fixed part;
the structures a call is given or fills travel as state records after the token.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import List, Optional

import record_tables

HEADER_SIZE = 32

# Registry base types by wire width and C type of the record field.
_SCALARS = {
    "uint32_t": ("uint32_t", 4), "int32_t": ("int32_t", 4), "int": ("int32_t", 4), "float": ("float", 4),
    "uint64_t": ("uint64_t", 8), "size_t": ("uint64_t", 8), "VkDeviceSize": ("uint64_t", 8),
    "VkBool32": ("uint32_t", 4), "VkSampleMask": ("uint32_t", 4), "VkFlags": ("uint32_t", 4),
    "char": ("char", 1), "uint8_t": ("uint8_t", 1),
}


@dataclass
class Field:
    name: str
    ctype: str  # uint32_t, int32_t, float, uint64_t, or float[4]
    width: int  # bytes on the wire
    align: int
    value: str  # C++ expression of the field's value
    offset: int = 0
    # State records only: "scalar", "scalars" (a fixed array inline), "record" (a nested record),
    # "records" (a fixed array of nested records); `source` is the structure member it comes from,
    # `record` the nested record's structure and `count` the array length.
    kind: str = "scalar"
    source: str = ""
    record: str = ""
    count: int = 0
    union_view: bool = False


@dataclass
class Block:
    param: str
    pointer: str  # C++ expression of the source pointer (null: no block)
    size: str  # C++ expression of the block's size in bytes, as uint64_t


@dataclass
class StateRecords:
    param: str
    type: str  # the Vulkan structure
    count: Optional[str]  # C++ expression of the element count; None for a single structure


@dataclass
class ApiRecord:
    command: str
    number: int
    fields: List[Field] = field(default_factory=list)
    blocks: List[Block] = field(default_factory=list)
    states: List[StateRecords] = field(default_factory=list)
    size: int = 0

    @property
    def groups_tokens(self) -> bool:
        """Whether the record is sent under the layer lock: it can have blocks or state records."""
        return bool(self.blocks or self.states)


def _align(offset: int, align: int) -> int:
    return (offset + align - 1) // align * align


def scalar(registry, type_name: str):
    """(C type, width) of a registry type held by value: handles and 64-bit integers are 8 bytes,
    32-bit integers, booleans, enumerations, flag words and floats 4."""
    if type_name in _SCALARS:
        return _SCALARS[type_name]
    t = registry.types.get(type_name)
    if t is None:
        raise ValueError(f"no wire width for {type_name}")
    if t.category == "handle" or t.category == "funcpointer":
        return ("uint64_t", 8)
    if t.category in ("enum", "bitmask"):
        return ("uint32_t", 4)
    if t.category == "basetype":
        base = t.decl.split()[1]
        return _SCALARS[base]
    raise ValueError(f"no wire width for {type_name} ({t.category})")


def _element_size(registry, type_name: str) -> int:
    return 1 if type_name == "void" else scalar(registry, type_name)[1]


def _is_structure(registry, type_name: str) -> bool:
    t = registry.types.get(type_name)
    return t is not None and t.category in ("struct", "union")


def _word(ctype: str, expr: str) -> str:
    if ctype == "uint64_t":
        return f"TglWord64({expr})"
    return f"static_cast<{ctype}>({expr})"


def _fields_and_extras(registry, command, record: ApiRecord):
    by_name = {p.name: p for p in command.params}
    fields: List[Field] = []
    for p in command.params:
        if p.array:  # the blend constants: inline
            fields.append(Field(p.name, f"float[{p.array}]", 4 * int(p.array), 4, p.name))
            continue
        if p.pointer_depth == 0:
            ctype, width = scalar(registry, p.type)
            fields.append(Field(p.name, ctype, width, width, _word(ctype, p.name)))
            continue
        if p.type == "char" and p.const:  # a name: its length inline, its characters as a block
            fields.append(Field(f"{p.name}Length", "uint32_t", 4, 4, f"TglStringLength({p.name})"))
            record.blocks.append(Block(p.name, p.name, f"TglStringBlockSize({p.name})"))
            continue
        fields.append(Field(p.name, "uint64_t", 8, 8, f"TglWord64({p.name})"))
        length = p.length
        count_param = by_name.get(length) if length else None
        if _is_structure(registry, p.type):
            if length is None:
                record.states.append(StateRecords(p.name, p.type, None))
            elif count_param is not None and count_param.pointer_depth == 1:
                record.states.append(StateRecords(p.name, p.type, f"TglValueAt({length})"))
            elif count_param is not None:
                record.states.append(StateRecords(p.name, p.type, length))
            else:
                raise ValueError(f"{command.name}.{p.name}: structure array of length {length}")
            continue
        element = _element_size(registry, p.type)
        if p.const:
            if count_param is not None:
                record.blocks.append(Block(p.name, p.name, f"uint64_t{{{length}}} * {element}"))
            continue  # without a length: the address alone
        if length is None:  # an output pointer to one value: the value the call left there
            if p.pointer_depth == 2 or p.type == "void":
                ctype, width = "uint64_t", 8
            else:
                ctype, width = scalar(registry, p.type)
            fields.append(Field(f"{p.name}Value", ctype, width, width,
                                f"{p.name} != nullptr ? {_word(ctype, '*' + p.name)} : {ctype}{{}}"))
        elif count_param is not None and count_param.pointer_depth == 1:
            record.blocks.append(Block(p.name, p.name, f"uint64_t{{TglValueAt({length})}} * {element}"))
        elif p.type == "void":
            record.blocks.append(Block(p.name, p.name, f"uint64_t{{{length}}}"))
        else:  # created handles counted by an argument or a create-info member: the first one
            fields.append(Field(f"{p.name}First", "uint64_t", 8, 8,
                                f"{p.name} != nullptr ? TglWord64(*{p.name}) : uint64_t{{}}"))
    if command.return_type != "void":
        ctype, width = ("uint64_t", 8) if command.return_type.startswith("PFN_") else ("uint32_t", 4)
        fields.append(Field("result", ctype, width, width, _word(ctype, "result")))
    return fields


def _place(fields: List[Field]) -> int:
    offset = HEADER_SIZE
    for f in fields:
        f.offset = _align(offset, f.align)
        offset = f.offset + f.width
    return _align(offset, 8)


def api_record(registry, name: str) -> ApiRecord:
    command = registry.command(name)
    number, expected_size = record_tables.API_CALL_RECORDS[name]
    record = ApiRecord(name, number)
    if name == "vkQueueSubmit":
        record.fields = [Field(n, "uint64_t" if w == 8 else "uint32_t", w, w, "", offset)
                         for n, w, offset in record_tables.QUEUE_SUBMIT_FIELDS]
        record.size = _align(record.fields[-1].offset + record.fields[-1].width, 8)
        record.blocks.append(Block("command buffers", "commandBuffers", "uint64_t{commandBufferCount} * 8"))
        record.states.append(StateRecords("pSubmits", "VkSubmitInfo", "submitCount"))
    else:
        record.fields = _fields_and_extras(registry, command, record)
        record.size = _place(record.fields)
    if record.size != expected_size:
        raise ValueError(f"{name}: the record rules give a fixed part of {record.size} bytes, "
                         f"the wire table says {expected_size}")
    blocks = [b.param for b in record.blocks]
    if blocks != record_tables.API_CALL_BLOCKS.get(name, []):
        raise ValueError(f"{name}: the record rules give the blocks {blocks}, the wire table says "
                         f"{record_tables.API_CALL_BLOCKS.get(name, [])}")
    return record


# --- state records -------------------------------------------------------------------------------


@dataclass
class StateRecordLayout:
    type: str
    ordinal: int
    union: bool = False
    fields: List[Field] = field(default_factory=list)
    size: int = 0


def _array_length(registry, member) -> int:
    return int(registry.constants.get(member.array, member.array))


def state_record(registry, name: str) -> StateRecordLayout:
    """The record of one structure by the record rules: its own size word, then the members in
    declaration order (pNext and the dropped members left out), each at the next multiple of its
    alignment; 32-bit members as u32, 64-bit members, handles and pointers as u64, a string as its
    pointer and its length, fixed arrays of scalars inline, structures as nested records at a multiple
    of 8 (an array of them as that many records), a union as all of its views; padded to a multiple
    of 8. Raises when the size disagrees with the record table."""
    if name not in record_tables.STATE_RECORDS:
        raise ValueError(f"{name} has no state record type")
    ordinal, expected_size = record_tables.STATE_RECORDS[name]
    t = registry.types[name]
    layout = StateRecordLayout(name, ordinal, union=t.category == "union")
    dropped = set(record_tables.STATE_DROPPED_MEMBERS.get(name, []))
    unknown = dropped - {m.name for m in t.members}
    if unknown:
        raise ValueError(f"{name}: dropped members {sorted(unknown)} are not members")
    fields = [Field("recordSize", "uint32_t", 4, 4, str(expected_size))]
    for m in t.members:
        if m.name == "pNext" or m.name in dropped:
            continue
        view = layout.union
        if m.pointer_depth > 1:
            raise ValueError(f"{name}.{m.name}: a pointer to pointers has no record rule")
        if m.pointer_depth == 1:
            fields.append(Field(m.name, "uint64_t", 8, 8, f"TglWord64(value.{m.name})", source=m.name))
            if m.type == "char":
                fields.append(Field(f"{m.name}Length", "uint32_t", 4, 4, f"TglStringLength(value.{m.name})",
                                    source=m.name))
            continue
        if _is_structure(registry, m.type):
            nested = state_record(registry, m.type)
            if m.array:
                count = _array_length(registry, m)
                fields.append(Field(m.name, f"{record_name(m.type)}[{count}]", nested.size * count, 8, "", kind="records",
                                    source=m.name, record=m.type, count=count, union_view=view))
            else:
                fields.append(Field(m.name, record_name(m.type), nested.size, 8, "", kind="record", source=m.name,
                                    record=m.type, union_view=view))
            continue
        ctype, width = scalar(registry, m.type)
        if m.array:
            count = _array_length(registry, m)
            fields.append(Field(m.name, f"{ctype}[{count}]", width * count, width, f"value.{m.name}",
                                kind="scalars", source=m.name, count=count, union_view=view))
        elif view:
            raise ValueError(f"{name}.{m.name}: a scalar union view has no record rule")
        else:
            fields.append(Field(m.name, ctype, width, width, _word(ctype, f"value.{m.name}"), source=m.name))
    offset = 0
    for f in fields:
        f.offset = _align(offset, f.align)
        offset = f.offset + f.width
    layout.fields = fields
    layout.size = _align(offset, 8)
    if layout.size != expected_size:
        raise ValueError(f"{name}: the record rules give {layout.size} bytes, the record table says "
                         f"{expected_size}")
    return layout


def record_name(type_name: str) -> str:
    return f"_TSTREAMVkState{type_name}"

"""What each state-record sender sends after its record, computed from record_tables.py and checked
against the registry: the trailing-data blocks with the C++ expressions of their element counts, and the
child records. It raises when a table names a member the structure lacks, a count the registry does not
give the array, an element width that disagrees with the member's type, or a pointer that the registry
marks noautovalidity and that no condition guards."""

from __future__ import annotations

import re
from dataclasses import dataclass, field
from typing import List, Optional

import api_records
import record_tables

ALWAYS = "always"
_IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


@dataclass
class Block:
    kind: str  # strings, names, array, raw, blob, fixed
    members: List[str]  # the pointer members (strings, name lists) or the one member
    counts: List[str] = field(default_factory=list)  # count members, one per member (names, array, raw)
    width: int = 0  # bytes per element (array, raw) or in all (fixed)
    element: str = ""  # the element's Vulkan type (array, raw, fixed)
    element_width: int = 0  # the element type's own width (array)
    condition: Optional[str] = None  # C++ condition for following the pointer; None: always


@dataclass
class Child:
    kind: str  # array, single, embedded
    member: str
    type: str  # the child's Vulkan structure
    count: Optional[str] = None
    condition: Optional[str] = None
    context: Optional[str] = None  # C++ expression of the context the child is sent with


@dataclass
class Sender:
    type: str
    blocks: List[Block] = field(default_factory=list)
    pad4: bool = False
    children: List[Child] = field(default_factory=list)

    @property
    def uses_context(self) -> bool:
        conditions = [b.condition for b in self.blocks] + [c.condition for c in self.children]
        return any(c is not None and "context" in c for c in conditions)


def _member(registry, type_name, member_name):
    for m in registry.types[type_name].members:
        if m.name == member_name:
            return m
    raise ValueError(f"{type_name} has no member {member_name}")


def _condition(registry, type_name, member):
    """The condition under which the pointer member is read; raises for an unguarded noautovalidity one."""
    condition = record_tables.STATE_FOLLOW_CONDITIONS.get((type_name, member.name))
    if condition is None and member.noautovalidity:
        raise ValueError(f"{type_name}.{member.name}: the registry marks it noautovalidity and no condition "
                         f"says when it may be read")
    return None if condition in (None, ALWAYS) else condition


def _check_count(type_name, member, count):
    if member.length and _IDENTIFIER.match(member.length) and member.length != count:
        raise ValueError(f"{type_name}.{member.name}: counted by {count} in the table, by {member.length} in "
                         f"the registry")


def _block(registry, type_name, spec) -> Block:
    kind = spec[0]
    if kind == "strings":
        for name in spec[1:]:
            m = _member(registry, type_name, name)
            if m.type != "char" or m.pointer_depth != 1:
                raise ValueError(f"{type_name}.{name} is not a string")
        return Block(kind, list(spec[1:]))
    if kind == "names":
        for name, count in spec[1:]:
            m = _member(registry, type_name, name)
            if m.type != "char" or m.pointer_depth != 2:
                raise ValueError(f"{type_name}.{name} is not a name list")
            _member(registry, type_name, count)
            _check_count(type_name, m, count)
        return Block(kind, [n for n, _ in spec[1:]], [c for _, c in spec[1:]])
    if kind in ("array", "raw"):
        _, name, count, width = spec
        m = _member(registry, type_name, name)
        _member(registry, type_name, count)
        _check_count(type_name, m, count)
        block = Block(kind, [name], [count], width, m.type, condition=_condition(registry, type_name, m))
        if kind == "array":
            block.element_width = api_records.scalar(registry, m.type)[1]
            if block.element_width != width and (block.element_width, width) != (4, 8):
                raise ValueError(f"{type_name}.{name}: {block.element_width}-byte elements in {width}-byte slots")
        elif registry.types[m.type].category not in ("struct", "union"):
            raise ValueError(f"{type_name}.{name}: raw elements must be structures")
        return block
    if kind == "blob":
        _, name, size = spec
        m = _member(registry, type_name, name)
        _member(registry, type_name, size)
        return Block(kind, [name], [size], condition=_condition(registry, type_name, m))
    if kind == "fixed":
        _, name, width = spec
        m = _member(registry, type_name, name)
        if m.pointer_depth != 1:
            raise ValueError(f"{type_name}.{name}: a fixed block needs a pointer")
        return Block(kind, [name], [], width, m.type, condition=_condition(registry, type_name, m))
    raise ValueError(f"{type_name}: unknown trailing block kind {kind}")


def _child(registry, type_name, spec) -> Child:
    kind, name = spec[0], spec[1]
    m = _member(registry, type_name, name)
    if m.type not in record_tables.STATE_RECORDS:
        raise ValueError(f"{type_name}.{name}: {m.type} has no state record type")
    context = record_tables.STATE_CHILD_CONTEXT.get((type_name, name))
    if kind == "embedded":
        if m.pointer_depth != 0:
            raise ValueError(f"{type_name}.{name} is not held by value")
        return Child(kind, name, m.type, context=context)
    if m.pointer_depth != 1:
        raise ValueError(f"{type_name}.{name} is not a pointer")
    child = Child(kind, name, m.type, condition=_condition(registry, type_name, m), context=context)
    if kind == "array":
        child.count = spec[2]
        _member(registry, type_name, child.count)
        _check_count(type_name, m, child.count)
    elif kind != "single":
        raise ValueError(f"{type_name}: unknown child kind {kind}")
    return child


def sender(registry, type_name: str) -> Sender:
    if type_name not in record_tables.STATE_RECORDS:
        raise ValueError(f"{type_name} has no state record type")
    blocks, pad4 = record_tables.STATE_TRAILING.get(type_name, ([], False))
    result = Sender(type_name, [_block(registry, type_name, b) for b in blocks], pad4,
                    [_child(registry, type_name, c) for c in record_tables.STATE_CHILDREN.get(type_name, [])])
    return result


def senders(registry) -> List[Sender]:
    """Every record type's sender, in ordinal order; also checks that every condition and child context
    guards a member that is followed."""
    out = [sender(registry, n) for n in sorted(record_tables.STATE_RECORDS, key=lambda n: record_tables.STATE_RECORDS[n][0])]
    followed = {(s.type, m) for s in out for b in s.blocks for m in b.members} | \
               {(s.type, c.member) for s in out for c in s.children}
    for key in sorted(set(record_tables.STATE_FOLLOW_CONDITIONS) | set(record_tables.STATE_CHILD_CONTEXT)):
        if key not in followed:
            raise ValueError(f"{key[0]}.{key[1]}: a condition or context for a member no sender follows")
    return out

"""One model of the Vulkan registry (vk.xml) for every emitter.

Only what the emitters need is modelled: commands with their parameters, types with their members,
enumerations with their values (extension values resolved to numbers), API constants, and which
extension brings which command, type and enum value.
"""

from __future__ import annotations

import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from typing import Dict, List, Optional

EXTENSION_ENUM_BASE = 1000000000
EXTENSION_ENUM_BLOCK = 1000


def _c_text(elem: ET.Element) -> str:
    """The C declaration an element spells, with its comments left out."""
    parts = [elem.text or ""]
    for child in elem:
        if child.tag != "comment":
            parts.append(_c_text(child))
        parts.append(child.tail or "")
    return "".join(parts)


def _normalise(text: str) -> str:
    return " ".join(text.split()).replace(" *", "*").replace(" [", "[")


@dataclass
class Variable:
    """A command parameter or a struct member."""

    name: str
    type: str  # the base type name, e.g. "VkDeviceCreateInfo"
    decl: str  # the full C declaration, e.g. "const VkDeviceCreateInfo* pCreateInfo"
    pointer_depth: int
    const: bool
    array: Optional[str]  # fixed array size (number or constant name)
    length: Optional[str]  # the registry's len attribute
    optional: Optional[str]
    noautovalidity: bool

    @staticmethod
    def parse(elem: ET.Element) -> "Variable":
        name = elem.findtext("name")
        type_name = elem.findtext("type")
        decl = _normalise(_c_text(elem))
        before_name = decl.split(name)[0] if name else decl
        array = None
        enum_size = elem.findtext("enum")
        if enum_size:
            array = enum_size
        elif "[" in decl:
            array = decl[decl.index("[") + 1: decl.index("]")]
        return Variable(
            name=name,
            type=type_name,
            decl=decl,
            pointer_depth=before_name.count("*"),
            const=before_name.strip().startswith("const"),
            array=array,
            length=elem.get("len"),
            optional=elem.get("optional"),
            noautovalidity=elem.get("noautovalidity") == "true",
        )


@dataclass
class Command:
    name: str
    return_type: str
    params: List[Variable]
    extension: Optional[str] = None  # the extension that brings it; None for core commands

    @property
    def short_name(self) -> str:
        """The name without its "vk" prefix (vkMapMemory -> MapMemory)."""
        return self.name[2:]

    def param_list(self) -> str:
        return ", ".join(p.decl for p in self.params)

    def arg_list(self) -> str:
        return ", ".join(p.name for p in self.params)


@dataclass
class Type:
    name: str
    category: str  # struct, union, handle, enum, bitmask, funcpointer, basetype, define, include, ...
    decl: str = ""  # C text of handles, bitmasks, funcpointers and basetypes
    members: List[Variable] = field(default_factory=list)
    requires: Optional[str] = None
    parent: Optional[str] = None
    returned_only: bool = False
    extension: Optional[str] = None

    def referenced_types(self) -> List[str]:
        names = [m.type for m in self.members]
        if self.requires:
            names.append(self.requires)
        return names


@dataclass
class EnumValue:
    name: str
    value: int
    extension: Optional[str] = None  # set for values an extension adds to an enumeration


@dataclass
class Enumeration:
    name: str
    kind: str  # "enum" or "bitmask"
    values: List[EnumValue] = field(default_factory=list)


@dataclass
class Extension:
    name: str
    number: int
    kind: Optional[str]  # "instance" or "device"
    supported: str
    protect: Optional[str]
    commands: List[str] = field(default_factory=list)
    types: List[str] = field(default_factory=list)


class Registry:
    def __init__(self, path: str):
        root = ET.parse(path).getroot()
        self.types: Dict[str, Type] = {}
        self.enums: Dict[str, Enumeration] = {}
        self.constants: Dict[str, str] = {}
        self.commands: Dict[str, Command] = {}
        self.extensions: Dict[str, Extension] = {}
        self.command_order: List[str] = []
        self._parse_types(root)
        self._parse_enums(root)
        self._parse_commands(root)
        self._parse_extensions(root)

    # --- parsing ---------------------------------------------------------------------------------

    def _parse_types(self, root: ET.Element) -> None:
        for elem in root.iterfind("types/type"):
            category = elem.get("category", "")
            name = elem.get("name") or elem.findtext("name")
            if not name:
                continue
            t = Type(name=name, category=category, requires=elem.get("requires"),
                     parent=elem.get("parent"), returned_only=elem.get("returnedonly") == "true")
            if category in ("struct", "union"):
                t.members = [Variable.parse(m) for m in elem.iterfind("member")]
            elif category in ("handle", "bitmask", "funcpointer", "basetype"):
                t.decl = _c_text(elem).strip()
            self.types[name] = t

    def _parse_enums(self, root: ET.Element) -> None:
        for group in root.iterfind("enums"):
            name = group.get("name")
            kind = group.get("type")
            if kind is None:
                for e in group.iterfind("enum"):
                    self.constants[e.get("name")] = e.get("value")
                continue
            enumeration = Enumeration(name=name, kind=kind)
            for e in group.iterfind("enum"):
                enumeration.values.append(EnumValue(e.get("name"), self._enum_number(e, None)))
            self.enums[name] = enumeration

    def _parse_commands(self, root: ET.Element) -> None:
        for elem in root.iterfind("commands/command"):
            proto = elem.find("proto")
            name = proto.findtext("name")
            command = Command(name=name, return_type=proto.findtext("type"),
                              params=[Variable.parse(p) for p in elem.iterfind("param")])
            self.commands[name] = command
            self.command_order.append(name)

    def _parse_extensions(self, root: ET.Element) -> None:
        for elem in root.iterfind("extensions/extension"):
            ext = Extension(name=elem.get("name"), number=int(elem.get("number")), kind=elem.get("type"),
                            supported=elem.get("supported", ""), protect=elem.get("protect"))
            self.extensions[ext.name] = ext
            for require in elem.iterfind("require"):
                for c in require.iterfind("command"):
                    ext.commands.append(c.get("name"))
                    if c.get("name") in self.commands:
                        self.commands[c.get("name")].extension = ext.name
                for t in require.iterfind("type"):
                    ext.types.append(t.get("name"))
                    if t.get("name") in self.types:
                        self.types[t.get("name")].extension = ext.name
                for e in require.iterfind("enum"):
                    extends = e.get("extends")
                    if extends and extends in self.enums and ext.supported != "disabled":
                        self.enums[extends].values.append(
                            EnumValue(e.get("name"), self._enum_number(e, ext.number), ext.name))

    @staticmethod
    def _enum_number(elem: ET.Element, ext_number: Optional[int]) -> int:
        if elem.get("bitpos") is not None:
            return 1 << int(elem.get("bitpos"))
        if elem.get("offset") is not None:
            number = int(elem.get("extnumber") or ext_number)
            value = EXTENSION_ENUM_BASE + (number - 1) * EXTENSION_ENUM_BLOCK + int(elem.get("offset"))
            return -value if elem.get("dir") == "-" else value
        return int(elem.get("value"), 0)

    # --- queries ---------------------------------------------------------------------------------

    def command(self, name: str) -> Command:
        if name not in self.commands:
            raise KeyError(f"the registry has no command {name}")
        return self.commands[name]

    def type_closure(self, command_names, type_names=()) -> List[str]:
        """Every type name that the commands' signatures and the named types reach, through struct
        members and bitmask requirements, in first-reached order."""
        seen: Dict[str, None] = {}
        pending = [p.type for name in command_names for p in self.command(name).params]
        pending += [self.command(name).return_type for name in command_names]
        pending += list(type_names)
        while pending:
            name = pending.pop(0)
            if name in seen or name not in self.types:
                continue
            seen[name] = None
            pending.extend(self.types[name].referenced_types())
        return list(seen)

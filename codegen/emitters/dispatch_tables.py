"""The per-instance and per-device dispatch tables and the code that fills them from the next layer."""

from . import common
import layer_tables

HEADER = "VkLayerDispatchTables.h"
SOURCE = "VkLayerDispatchTables.cpp"


def _slot_type(name):
    if name == "vk_layerGetPhysicalDeviceProcAddr":
        return "PFN_GetPhysicalDeviceProcAddr"
    return f"PFN_{name}"


def field_name(name):
    """The slot's member name: the entry point's name without its prefix."""
    return name[len("vk_layer"):] if name.startswith("vk_layer") else name[2:]


def _struct(struct_name, table):
    lines = [f"struct {struct_name} {{"]
    for index, (name, how) in enumerate(table):
        note = {layer_tables.NULL_SLOT: ", never filled", layer_tables.NEXT_GIPA: ", the next layer's own",
                layer_tables.NEXT_GDPA: ", the next layer's own"}.get(how, "")
        lines.append(f"  {_slot_type(name)} {field_name(name)};  // {index}{note}")
    lines.append("};")
    lines.append(f"static_assert(sizeof({struct_name}) == {len(table)} * sizeof(void*), "
                 f"\"{struct_name} has {len(table)} slots\");")
    return lines


def _fill(function, struct_name, handle_type, handle, lookup_type, lookup, table):
    lines = [f"void {function}({struct_name}* table, {handle_type} {handle}, {lookup_type} {lookup}) {{",
             f"  *table = {struct_name}{{}};"]
    for name, how in table:
        member = field_name(name)
        if how in (layer_tables.NEXT_GIPA, layer_tables.NEXT_GDPA):
            lines.append(f"  table->{member} = {lookup};")
        elif how != layer_tables.NULL_SLOT:
            lines.append(f"  table->{member} = reinterpret_cast<{_slot_type(name)}>({lookup}({handle}, \"{name}\"));")
    lines.append("}")
    return lines


def emit(registry):
    for name, _ in layer_tables.INSTANCE_TABLE + layer_tables.DEVICE_TABLE:
        if not name.startswith("vk_layer"):
            registry.command(name)  # every slot names a registry command
    header = [common.banner("The dispatch tables through which the layer calls the next layer."), "#pragma once", "",
              "#include <vulkan/vulkan.h>", "#include <vulkan/vk_layer.h>", "",
              common.include("VkLegacyDeclarations.h"), ""]
    header += _struct("VkLayerInstanceDispatchTable", layer_tables.INSTANCE_TABLE) + [""]
    header += _struct("VkLayerDispatchTable", layer_tables.DEVICE_TABLE) + [""]
    header += [
        "// Zeroes the table, then fills every slot with the next layer's function of that name (null where",
        "// the next layer has none). The get-proc-address slot takes the function passed in.",
        "void FillInstanceDispatchTable(VkLayerInstanceDispatchTable* table, VkInstance instance,",
        "                               PFN_vkGetInstanceProcAddr nextGetInstanceProcAddr);",
        "void FillDeviceDispatchTable(VkLayerDispatchTable* table, VkDevice device,",
        "                             PFN_vkGetDeviceProcAddr nextGetDeviceProcAddr);", ""]
    source = [common.banner("Filling the dispatch tables."), common.include(HEADER), ""]
    source += _fill("FillInstanceDispatchTable", "VkLayerInstanceDispatchTable", "VkInstance", "instance",
                    "PFN_vkGetInstanceProcAddr", "nextGetInstanceProcAddr", layer_tables.INSTANCE_TABLE) + [""]
    source += _fill("FillDeviceDispatchTable", "VkLayerDispatchTable", "VkDevice", "device",
                    "PFN_vkGetDeviceProcAddr", "nextGetDeviceProcAddr", layer_tables.DEVICE_TABLE) + [""]
    return {HEADER: "\n".join(header), SOURCE: "\n".join(source)}

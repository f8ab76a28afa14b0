"""One wrapper per intercepted entry point, and the two name lists the get-proc-address functions use."""

from . import common
from .dispatch_tables import field_name
from .hooks import hook_arguments
import layer_tables

HEADER = "TglShimEntryGen.h"
SOURCE = "TglShimEntryGen.cpp"

# Table, slot-lookup helper and whether the helper falls back to a lookup by name, per kind.
KIND_LOOKUP = {
    "device": ("VkLayerDispatchTable", "NextDeviceFunction", True),
    "queue": ("VkLayerDispatchTable", "NextQueueFunction", True),
    "command_buffer": ("VkLayerDispatchTable", "NextCommandBufferFunction", False),
    "instance": ("VkLayerInstanceDispatchTable", "NextInstanceFunction", True),
    "physical_device": ("VkLayerInstanceDispatchTable", "NextPhysicalDeviceFunction", False),
}

# What a wrapper returns when it finds no next function to call.
NO_FUNCTION_RESULT = {
    "VkResult": "VK_ERROR_INITIALIZATION_FAILED",
    "void": "",
    "PFN_vkVoidFunction": "nullptr",
}


def wrapper_name(command):
    return f"trv{command.short_name}"


def _signature(command):
    return f"VKAPI_ATTR {command.return_type} VKAPI_CALL {wrapper_name(command)}({command.param_list()})"


def _table_slots(table):
    return {name for name, _ in table}


def _next_lookup(command, kind):
    table, helper, by_name = KIND_LOOKUP[kind]
    slots = _table_slots(layer_tables.INSTANCE_TABLE if table == "VkLayerInstanceDispatchTable"
                         else layer_tables.DEVICE_TABLE)
    if command.name not in slots:
        raise ValueError(f"{command.name} has no slot in {table}")
    args = [command.params[0].name, f"&{table}::{field_name(command.name)}"]
    if by_name:
        args.append(f'"{command.name}"')
    returns = NO_FUNCTION_RESULT[command.return_type]
    return [f"  const auto next = {helper}({', '.join(args)});",
            f"  if (next == nullptr) return{' ' + returns if returns else ''};"]


def _body(command):
    kind = layer_tables.wrapper_kind(command)
    hooks = layer_tables.HOOKS.get(command.name, {})
    has_result = command.return_type != "void"
    args = command.arg_list()
    lines = ["  [[maybe_unused]] const uint32_t callIndex = TakeCallIndex();"]

    if command.name in layer_tables.TIMES_BEFORE_CALL:
        lines += ["  [[maybe_unused]] const uint64_t begin = TimeOfDayMicros();",
                  "  [[maybe_unused]] const uint64_t end = TimeOfDayMicros();"]
        lines += _next_lookup(command, kind)
        lines.append(f"  {'return ' if has_result else ''}next({args});")
        return lines

    if kind == "other":
        call = f"TglShimEntry::{hooks['replace']}(callIndex, {args})"
    else:
        lines += _next_lookup(command, kind)
        call = f"next({args})"

    if "pre" in hooks:
        pre_name, pre_args = hooks["pre"]
        lines += ["  [[maybe_unused]] uint64_t begin = 0;", "  [[maybe_unused]] uint64_t end = 0;"]
        if has_result:
            lines.append(f"  {command.return_type} result{{}};")
        lines.append(f"  if (TglShimEntry::{pre_name}({', '.join(hook_arguments(command, pre_args)[1])})) {{")
        indent = "    "
    else:
        indent = "  "
    stamp = "" if "pre" in hooks else "[[maybe_unused]] const uint64_t "
    result = ("result = " if "pre" in hooks else f"const {command.return_type} result = ") if has_result else ""
    lines.append(f"{indent}{stamp}begin = TimeOfDayMicros();")
    lines.append(f"{indent}{result}{call};")
    lines.append(f"{indent}{stamp}end = TimeOfDayMicros();")
    if "post" in hooks:
        post_name, post_args = hooks["post"]
        post = ", ".join(["true"] + hook_arguments(command, post_args)[1])
        lines.append(f"{indent}TglShimEntry::{post_name}({post});")
    if "pre" in hooks:
        lines.append("  }")
    if has_result:
        lines.append("  return result;")
    return lines


def _entry_point_table(name, entries, registry):
    lines = [f"const TglInterceptedEntryPoint {name}[{len(entries)}] = {{"]
    for entry in entries:
        lines.append(f'    {{"{entry}", reinterpret_cast<PFN_vkVoidFunction>(&'
                     f'{wrapper_name(registry.command(entry))})}},')
    lines.append("};")
    return lines


def emit(registry):
    names = layer_tables.intercepted_names()
    if len(names) != len(layer_tables.INSTANCE_INTERCEPTS) + len(layer_tables.DEVICE_INTERCEPTS):
        raise ValueError("an entry point is listed by both get-proc-address functions")
    commands = [registry.command(n) for n in names]
    for c in commands:
        if c.return_type not in NO_FUNCTION_RESULT:
            raise ValueError(f"{c.name} returns {c.return_type}, which no wrapper handles")

    n_instance, n_device = len(layer_tables.INSTANCE_INTERCEPTS), len(layer_tables.DEVICE_INTERCEPTS)
    header = [common.banner("The layer's wrappers of the intercepted Vulkan entry points."), "#pragma once", "",
              "#include <cstddef>", "", common.include("VkLayerDispatchTables.h"), "",
              "struct TglInterceptedEntryPoint {", "  const char* name;", "  PFN_vkVoidFunction wrapper;", "};", "",
              "namespace TglShimEntryGen {", ""]
    header += [f"{_signature(c)};" for c in commands]
    header += ["",
               "// The names the instance-level lookup answers with a wrapper, and those the device-level one does.",
               f"inline constexpr size_t kInstanceLevelEntryPointCount = {n_instance};",
               f"inline constexpr size_t kDeviceLevelEntryPointCount = {n_device};",
               "extern const TglInterceptedEntryPoint kInstanceLevelEntryPoints[kInstanceLevelEntryPointCount];",
               "extern const TglInterceptedEntryPoint kDeviceLevelEntryPoints[kDeviceLevelEntryPointCount];", "",
               "// The wrapper of that exact name in the list, or null.",
               "PFN_vkVoidFunction FindInstanceLevelWrapper(const char* name);",
               "PFN_vkVoidFunction FindDeviceLevelWrapper(const char* name);", "",
               "}  // namespace TglShimEntryGen", ""]

    source = [common.banner("The layer's wrappers of the intercepted Vulkan entry points."),
              common.include(HEADER), "", "#include <cstring>", "",
              '#include "core/plugins/gputgl/shim/WrapperSupport.h"', common.include("TglShimEntryHooks.h"), "",
              "namespace TglShimEntryGen {", ""]
    for c in commands:
        source += [f"{_signature(c)} {{"] + _body(c) + ["}", ""]
    source += _entry_point_table("kInstanceLevelEntryPoints", layer_tables.INSTANCE_INTERCEPTS, registry) + [""]
    source += _entry_point_table("kDeviceLevelEntryPoints", layer_tables.DEVICE_INTERCEPTS, registry) + [""]
    source += [
        "namespace {",
        "",
        "template <size_t N>",
        "PFN_vkVoidFunction FindWrapper(const TglInterceptedEntryPoint (&entries)[N], const char* name) {",
        "  if (name == nullptr) return nullptr;",
        "  for (const TglInterceptedEntryPoint& entry : entries) {",
        "    if (strcmp(entry.name, name) == 0) return entry.wrapper;",
        "  }",
        "  return nullptr;",
        "}",
        "",
        "}  // namespace",
        "",
        "PFN_vkVoidFunction FindInstanceLevelWrapper(const char* name) {",
        "  return FindWrapper(kInstanceLevelEntryPoints, name);",
        "}",
        "",
        "PFN_vkVoidFunction FindDeviceLevelWrapper(const char* name) {",
        "  return FindWrapper(kDeviceLevelEntryPoints, name);",
        "}",
        "",
        "}  // namespace TglShimEntryGen", ""]
    return {HEADER: "\n".join(header), SOURCE: "\n".join(source)}

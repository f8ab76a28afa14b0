"""One wrapper per intercepted entry point, and the two name lists the get-proc-address functions use."""

from . import common
from .dispatch_tables import field_name
from .hooks import hook_arguments
from . import api_call_records, state_records
import api_records
import layer_tables
import record_tables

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


def _call_and_hooks(command):
    """Call index, next function, pre hook, timed call (or replace hook), post hook."""
    kind = layer_tables.wrapper_kind(command)
    hooks = layer_tables.HOOKS.get(command.name, {})
    has_result = command.return_type != "void"
    args = command.arg_list()
    lines = ["  const uint32_t callIndex = TakeCallIndex();"]
    if kind == "other":
        call = f"TglShimEntry::{hooks['replace']}(callIndex, {args})"
    else:
        lines += _next_lookup(command, kind)
        call = f"next({args})"

    if command.name in record_tables.CALL_NOTES_BEFORE:
        lines.append(f"  {record_tables.CALL_NOTES_BEFORE[command.name]};")
    if "pre" in hooks:
        pre_name, pre_args = hooks["pre"]
        # A refused call keeps zero times and a zero result, and is still streamed.
        lines += ["  uint64_t begin = 0;", "  uint64_t end = 0;"]
        if has_result:
            lines.append(f"  {command.return_type} result{{}};")
        lines.append(f"  if (TglShimEntry::{pre_name}({', '.join(hook_arguments(command, pre_args)[1])})) {{")
        indent = "    "
    else:
        indent = "  "
    stamp = "" if "pre" in hooks else "const uint64_t "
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
    if command.name in record_tables.CALL_NOTES:
        lines.append(f"  {record_tables.CALL_NOTES[command.name]};")
    return lines


def _stream_name(command):
    return f"Stream{command.short_name}"


def _record_first_body(command):
    """Times and record first, then the down-call: the call ends what the record needs to leave."""
    hooks = layer_tables.HOOKS[command.name]
    if command.return_type != "void" or set(hooks) != {"record_first"}:
        raise ValueError(f"{command.name}: a record-first wrapper returns nothing and has no other hooks")
    lines = ["  const uint32_t callIndex = TakeCallIndex();",
             "  const uint64_t begin = TimeOfDayMicros();",
             "  const uint64_t end = TimeOfDayMicros();",
             f"  if (TglIsCapturing()) {_stream_name(command)}(callIndex, begin, end, {command.arg_list()});"]
    lines += _next_lookup(command, layer_tables.wrapper_kind(command))
    return lines + [f"  next({command.arg_list()});"]


def _body(command):
    if layer_tables.HOOKS.get(command.name, {}).get("record_first"):
        return _record_first_body(command)
    has_result = command.return_type != "void"
    lines = _call_and_hooks(command)
    if command.name == "vkQueueSubmit":
        lines.append("  TglStreamQueueSubmit(callIndex, begin, end, queue, submitCount, pSubmits, fence, result);")
    else:
        # The hooks have run: a post hook that ends or begins a capture decides its own call's fate.
        extra = ", result" if has_result else ""
        lines.append(f"  if (TglIsCapturing()) {_stream_name(command)}(callIndex, begin, end, {command.arg_list()}{extra});")
    if has_result:
        lines.append("  return result;")
    return lines


def _stream_function(record, command):
    """Builds and sends one call's record, its blocks and its state records."""
    result = [f"{command.return_type} result"] if command.return_type != "void" else []
    params = ", ".join(["uint32_t callIndex", "uint64_t begin", "uint64_t end"] + [p.decl for p in command.params]
                       + result)
    lines = [f"__attribute__((cold, noinline)) void {_stream_name(command)}({params}) {{",
             f"  {api_call_records.struct_name(command.name)} record{{}};"]
    for f in record.fields:
        if f.ctype.endswith("]"):
            lines.append(f"  memcpy(record.{f.name}, {f.value}, sizeof(record.{f.name}));")
        else:
            lines.append(f"  record.{f.name} = {f.value};")
    send = "TglSendApiCallRecord(record.kId, &record.header, sizeof(record), callIndex, begin, end"
    if record.blocks:
        blocks = ", ".join(f"{{{b.pointer}, {b.size}}}" for b in record.blocks)
        lines.append(f"  const TglApiBlock blocks[] = {{{blocks}}};")
        send += f", blocks, {len(record.blocks)}"
    send += ")"
    if not record.groups_tokens:
        return lines + [f"  {send};", "}", ""]
    # The record and its state records go out under one holding of the layer lock, so that they
    # arrive together.
    states = [s for s in record.states if state_records.has_sender(s.type)]
    lines.append("  TglTokenGroup group;")
    if not states:
        return lines + [f"  {send};", "}", ""]
    lines.append(f"  if (!{send}) return;")
    for s in states:
        context = record_tables.CALL_STATE_CONTEXT.get((command.name, s.param))
        lines.append(f"  TglSendStateTokens({s.param}, {s.count if s.count else 1}{', ' + context if context else ''});")
    return lines + ["}", ""]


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
              '#include "core/plugins/gputgl/shim/TGLStateCache.h"',
              '#include "core/plugins/gputgl/shim/TglRecordStreaming.h"',
              '#include "core/plugins/gputgl/shim/WrapperSupport.h"', common.include("TglApiCallRecords.h"),
              common.include("TglShimEntryHooks.h"), common.include("TglStateRecords.h"), "",
              "namespace TglShimEntryGen {", "namespace {", ""]
    for c in commands:
        if c.name != "vkQueueSubmit":
            source += _stream_function(api_records.api_record(registry, c.name), c)
    source += ["}  // namespace", ""]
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

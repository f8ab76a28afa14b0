"""Every state record type (record_tables.STATE_RECORDS) with its default and converting constructors and
asserted offsets, and its sender, which puts the record and its trailing data on the link as one
TSTREAM_VK_STATE token and then sends its child records, depth first."""

from . import common
from .api_call_records import struct_body
import api_records
import record_tables
import state_senders

HEADER = "TglStateRecords.h"
SOURCE = "TglStateRecords.cpp"

record_name = api_records.record_name
SIZE_WORD = "recordSize"


def has_sender(type_name: str) -> bool:
    return type_name in record_tables.STATE_RECORDS


def _ordered(registry, layouts):
    """Records in ordinal order, each after the records nested in it."""
    by_name = {layout.type: layout for layout in layouts}
    done, out = set(), []

    def visit(layout):
        if layout.type in done:
            return
        done.add(layout.type)
        for f in layout.fields:
            if f.kind in ("record", "records"):
                visit(by_name[f.record])
        out.append(layout)

    for layout in layouts:
        visit(layout)
    return out


def _declaration(line: str) -> str:
    """A member declaration with its default: the size word its size, scalars zero, arrays zeroed,
    nested records their own defaults."""
    if line.startswith("  _TSTREAMVkState"):
        return line
    return line[:-1] + (" = {};" if "[" in line else " = 0;")


def _record(layout):
    name = record_name(layout.type)
    body, asserts = struct_body(name, layout.fields, 0, layout.size)
    body = [f"  uint32_t {SIZE_WORD} = {layout.size};" if line == f"  uint32_t {SIZE_WORD};" else _declaration(line)
            for line in body]
    lines = [f"// {layout.type}: record {layout.ordinal}", f"struct alignas(8) {name} {{",
             f"  static constexpr uint32_t kId = 0x{0x0B030000 + layout.ordinal:08X}u;"]
    lines += body
    lines += ["", f"  {name}() = default;", f"  explicit {name}(const {layout.type}& value);", "};",
              f"static_assert(sizeof({name}) == {layout.size});"] + asserts + [""]
    lines += [f"inline {name}::{name}(const {layout.type}& value) {{"]
    for f in layout.fields[1:]:
        lines += _assignment(layout, f)
    lines += ["}", ""]
    return lines


def _assignment(layout, f):
    """The converting constructor's statement for one field. A union's views all read the union's bytes."""
    source = f"value.{f.source}"
    if f.kind == "scalars":
        origin = "&value" if f.union_view else source
        return [f"  static_assert(sizeof({f.name}) == sizeof({source}));",
                f"  memcpy({f.name}, {origin}, sizeof({f.name}));"]
    if f.kind == "record":
        if f.union_view:
            source = f"TglUnionView<{f.record}>(value)"
        return [f"  {f.name} = {record_name(f.record)}({source});"]
    if f.kind == "records":
        return [f"  for (size_t i = 0; i < {f.count}; ++i) {f.name}[i] = {record_name(f.record)}({source}[i]);"]
    return [f"  {f.name} = {f.value};"]


# --- senders -------------------------------------------------------------------------------------


def _count_variable(block_or_child, index=0):
    return f"n{block_or_child.members[index][0].upper()}{block_or_child.members[index][1:]}" \
        if isinstance(block_or_child, state_senders.Block) else None


def _counted(count_member: str, condition):
    count = f"uint64_t{{value.{count_member}}}"
    return count if condition is None else f"({condition} ? {count} : uint64_t{{0}})"


def _trailing(registry, s):
    """Lines that build the trailing data: the element counts, the buffer sized from them, its blocks."""
    lines, terms, fills = [], [], []
    for block in s.blocks:
        if block.kind == "strings":
            for m in block.members:
                terms.append(f"TglStringBlockSize(value.{m})")
                fills.append(f"  trailing.Copy(value.{m}, TglStringBlockSize(value.{m}));")
        elif block.kind == "names":
            for m, count in zip(block.members, block.counts):
                terms.append(f"TglNameListSize(value.{m}, value.{count})")
                fills.append(f"  TglCopyNames(trailing, value.{m}, value.{count});")
        elif block.kind in ("array", "raw"):
            var = _count_variable(block)
            lines.append(f"  const uint64_t {var} = {_counted(block.counts[0], block.condition)};")
            terms.append(f"{var} * {block.width}")
            m = block.members[0]
            if block.kind == "raw":
                lines.append(f"  static_assert(sizeof(*value.{m}) == {block.width});")
                fills.append(f"  TglCopyRaw(trailing, value.{m}, {var});")
            elif block.element_width == block.width:
                lines.append(f"  static_assert(sizeof(*value.{m}) == {block.width});")
                fills.append(f"  trailing.Copy(value.{m}, {var});")
            else:
                fills.append(f"  trailing.Widen(value.{m}, {var});")
        elif block.kind == "blob":
            m, size = block.members[0], block.counts[0]
            var = _count_variable(block)
            lines.append(f"  const uint64_t {var} = {_counted(size, block.condition)};")
            terms.append(var)
            fills.append(f"  trailing.Copy(reinterpret_cast<const uint8_t*>(value.{m}), {var});")
        elif block.kind == "fixed":
            m = block.members[0]
            t = registry.types.get(block.element)
            if t is not None and t.category in ("struct", "basetype"):
                lines.append(f"  static_assert(sizeof(*value.{m}) >= {block.width});")
            terms.append(str(block.width))
            fills.append(f"  trailing.Copy(reinterpret_cast<const uint8_t*>(value.{m}), {block.width});")
    total = " + ".join(terms)
    if s.pad4:
        total = f"TglPaddedTo4({total})"
        fills.append("  TglPadTo4(trailing);")
    return lines + [f"  TglTrailingData trailing({total});"] + fills


def _children(s):
    lines = []
    for c in s.children:
        context = c.context or "TglStateContext{}"
        if c.kind == "embedded":
            lines.append(f"  TglSendStateToken(value.{c.member}, instance, {context});")
            continue
        guard = f"{c.condition} && " if c.condition else ""
        if c.kind == "single":
            lines.append(f"  if ({guard}value.{c.member} != nullptr) "
                         f"TglSendStateToken(*value.{c.member}, instance, {context});")
        else:
            lines.append(f"  if ({guard}value.{c.member} != nullptr) "
                         f"TglSendStateArray(value.{c.member}, value.{c.count}, instance, {context});")
    return lines


def _sender(registry, s):
    context = "context" if s.uses_context else ""
    lines = [f"void TglSendStateToken(const {s.type}& value, uint32_t instance, const TglStateContext& {context}) {{".replace("& )", "&)"),
             f"  const {record_name(s.type)} record(value);"]
    trailing = "nullptr"
    if s.blocks:
        lines += _trailing(registry, s)
        trailing = "&trailing"
    if s.children:
        # The group stays contiguous also for a caller that holds no lock.
        lines.append("  TglTokenGroup group;")
    lines.append(f"  TglSendStateRecord(record.kId, instance, &record, sizeof(record), {trailing});")
    if s.children:
        if s.blocks:
            lines.append("  if (!trailing.Usable()) return;  // dropped: its children would follow another record")
        lines += _children(s)
    return lines + ["}", ""]


# Helpers the senders share; they read nothing that the conditions in the tables do not allow.
SUPPORT = r"""namespace {

bool TglDescriptorTypeIn(VkDescriptorType type, std::initializer_list<int> types) {
  for (int t : types) {
    if (static_cast<int>(type) == t) return true;
  }
  return false;
}

// A tessellation state is read only by pipelines with both tessellation stages.
bool TglHasTessellationStages(const VkGraphicsPipelineCreateInfo& value) {
  if (value.pStages == nullptr) return false;
  bool control = false;
  bool evaluation = false;
  for (uint32_t i = 0; i < value.stageCount; ++i) {
    control = control || value.pStages[i].stage == VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT;
    evaluation = evaluation || value.pStages[i].stage == VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
  }
  return control && evaluation;
}

// With rasterisation discarded, the viewport, multisample, depth-stencil and colour-blend states are
// ignored and may be left dangling.
bool TglRasterizes(const VkGraphicsPipelineCreateInfo& value) {
  return value.pRasterizationState != nullptr && value.pRasterizationState->rasterizerDiscardEnable == VK_FALSE;
}

// A pipeline's depth-stencil state is ignored when its subpass uses no depth/stencil attachment, and
// its colour-blend state when the subpass uses no colour attachment: the render pass tells, as the
// vkCreateRenderPass wrapper noted it. A render pass the layer never saw counts as using neither.
bool TglSubpassUses(const TglStateContext& context, const VkGraphicsPipelineCreateInfo& value, uint8_t use) {
  return (TglSubpassAttachmentUses(context.device, value.renderPass, value.subpass) & use) != 0;
}

// Dynamic viewports and scissors make the viewport state's arrays ignored.
TglStateContext TglDynamicStateContext(const VkPipelineDynamicStateCreateInfo* dynamic) {
  TglStateContext context;
  if (dynamic == nullptr || dynamic->pDynamicStates == nullptr) return context;
  for (uint32_t i = 0; i < dynamic->dynamicStateCount; ++i) {
    const VkDynamicState state = dynamic->pDynamicStates[i];
    context.dynamicViewport = context.dynamicViewport || state == VK_DYNAMIC_STATE_VIEWPORT;
    context.dynamicScissor = context.dynamicScissor || state == VK_DYNAMIC_STATE_SCISSOR;
    context.dynamicViewportWScaling = context.dynamicViewportWScaling || state == VK_DYNAMIC_STATE_VIEWPORT_W_SCALING_NV;
    context.dynamicDiscardRectangle = context.dynamicDiscardRectangle || state == VK_DYNAMIC_STATE_DISCARD_RECTANGLE_EXT;
  }
  return context;
}

uint64_t TglPaddedTo4(uint64_t size) { return (size + 3) & ~uint64_t{3}; }

void TglPadTo4(TglTrailingData& trailing) {
  trailing.Copy(static_cast<const uint8_t*>(nullptr), TglPaddedTo4(trailing.Size()) - trailing.Size());
}

// Every name with its NUL. A missing list or name (which Vulkan forbids) goes out as an empty name, so
// that the record's count still tells the reader how many names follow.
uint64_t TglNameListSize(const char* const* names, uint32_t count) {
  uint64_t size = 0;
  for (uint32_t i = 0; i < count; ++i) {
    size += names != nullptr && names[i] != nullptr ? TglStringBlockSize(names[i]) : 1;
  }
  return size;
}

void TglCopyNames(TglTrailingData& trailing, const char* const* names, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = names != nullptr ? names[i] : nullptr;
    if (name != nullptr) {
      trailing.Copy(name, TglStringBlockSize(name));
    } else {
      trailing.Copy(static_cast<const char*>(nullptr), 1);
    }
  }
}

// Structures copied as they lie in memory, but with their pad bytes zeroed.
template <typename T>
void TglCopyRaw(TglTrailingData& trailing, const T* items, uint64_t count) {
  if (items == nullptr) {
    trailing.Copy(static_cast<const uint8_t*>(nullptr), count * sizeof(T));
    return;
  }
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t image[sizeof(T)] = {};
    TglRawImage(items[i], image);
    trailing.Copy(image, sizeof(image));
  }
}

}  // namespace

// Command buffers allocated as secondary ones: only for them does Vulkan require a begin info's
// inheritance info to be valid. A handle allocated again as a primary buffer leaves the set, so a
// reused handle never inherits a stale level.
namespace {

struct SecondaryCommandBuffers {
  std::mutex lock;
  std::unordered_set<VkCommandBuffer> buffers;
  std::atomic<size_t> count{0};
};

SecondaryCommandBuffers& Secondaries() {
  static auto* const secondaries = new SecondaryCommandBuffers;
  return *secondaries;
}

}  // namespace

void TglNoteCommandBufferLevels(const VkCommandBufferAllocateInfo* pAllocateInfo,
                                const VkCommandBuffer* pCommandBuffers, VkResult result) {
  if (result != VK_SUCCESS || pAllocateInfo == nullptr || pCommandBuffers == nullptr) return;
  SecondaryCommandBuffers& secondaries = Secondaries();
  const bool secondary = pAllocateInfo->level == VK_COMMAND_BUFFER_LEVEL_SECONDARY;
  if (!secondary && secondaries.count.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> guard(secondaries.lock);
  for (uint32_t i = 0; i < pAllocateInfo->commandBufferCount; ++i) {
    if (secondary) {
      secondaries.buffers.insert(pCommandBuffers[i]);
    } else {
      secondaries.buffers.erase(pCommandBuffers[i]);
    }
  }
  secondaries.count.store(secondaries.buffers.size(), std::memory_order_release);
}

void TglForgetCommandBuffers(uint32_t commandBufferCount, const VkCommandBuffer* pCommandBuffers) {
  SecondaryCommandBuffers& secondaries = Secondaries();
  if (pCommandBuffers == nullptr || secondaries.count.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> guard(secondaries.lock);
  for (uint32_t i = 0; i < commandBufferCount; ++i) secondaries.buffers.erase(pCommandBuffers[i]);
  secondaries.count.store(secondaries.buffers.size(), std::memory_order_release);
}

// Per render pass (a non-dispatchable handle, so keyed with its device), what each subpass uses: only
// what the senders need. Behind a leaf lock; filled at vkCreateRenderPass, removed at vkDestroyRenderPass.
namespace {

struct RenderPassUses {
  std::mutex lock;
  std::map<std::pair<VkDevice, VkRenderPass>, std::vector<uint8_t>> subpasses;
};

RenderPassUses& RenderPasses() {
  static auto* const passes = new RenderPassUses;
  return *passes;
}

uint8_t TglAttachmentUsesOf(const VkSubpassDescription& subpass) {
  uint8_t uses = 0;
  if (subpass.pDepthStencilAttachment != nullptr &&
      subpass.pDepthStencilAttachment->attachment != VK_ATTACHMENT_UNUSED) {
    uses |= kTglDepthStencilAttachment;
  }
  for (uint32_t i = 0; subpass.pColorAttachments != nullptr && i < subpass.colorAttachmentCount; ++i) {
    if (subpass.pColorAttachments[i].attachment != VK_ATTACHMENT_UNUSED) uses |= kTglColorAttachments;
  }
  return uses;
}

}  // namespace

void TglNoteRenderPass(VkDevice device, const VkRenderPassCreateInfo* pCreateInfo, const VkRenderPass* pRenderPass,
                       VkResult result) {
  if (result != VK_SUCCESS || pCreateInfo == nullptr || pRenderPass == nullptr) return;
  std::vector<uint8_t> uses;
  for (uint32_t i = 0; pCreateInfo->pSubpasses != nullptr && i < pCreateInfo->subpassCount; ++i) {
    uses.push_back(TglAttachmentUsesOf(pCreateInfo->pSubpasses[i]));
  }
  RenderPassUses& passes = RenderPasses();
  std::lock_guard<std::mutex> guard(passes.lock);
  passes.subpasses[{device, *pRenderPass}] = std::move(uses);
}

void TglForgetRenderPass(VkDevice device, VkRenderPass renderPass) {
  RenderPassUses& passes = RenderPasses();
  std::lock_guard<std::mutex> guard(passes.lock);
  passes.subpasses.erase({device, renderPass});
}

uint8_t TglSubpassAttachmentUses(VkDevice device, VkRenderPass renderPass, uint32_t subpass) {
  RenderPassUses& passes = RenderPasses();
  std::lock_guard<std::mutex> guard(passes.lock);
  auto it = passes.subpasses.find({device, renderPass});
  return it == passes.subpasses.end() || subpass >= it->second.size() ? 0 : it->second[subpass];
}

TglStateContext TglDeviceContext(VkDevice device) {
  TglStateContext context;
  context.device = device;
  return context;
}

TglStateContext TglCommandBufferContext(VkCommandBuffer commandBuffer) {
  TglStateContext context;
  SecondaryCommandBuffers& secondaries = Secondaries();
  if (secondaries.count.load(std::memory_order_acquire) == 0) return context;
  std::lock_guard<std::mutex> guard(secondaries.lock);
  context.secondaryCommandBuffer = secondaries.buffers.count(commandBuffer) != 0;
  return context;
}
"""


def _raw_images(registry, senders):
    """One TglRawImage per structure type that travels raw: its members at their C offsets, pad bytes
    left zero (a union: all of its bytes)."""
    types = sorted({b.element for s in senders for b in s.blocks if b.kind == "raw"})
    lines = ["namespace {", ""]
    for name in types:
        t = registry.types[name]
        lines.append(f"void TglRawImage(const {name}& value, uint8_t* out) {{")
        if t.category == "union":
            lines.append("  memcpy(out, &value, sizeof(value));")
        else:
            for m in t.members:
                lines.append(f"  memcpy(out + offsetof({name}, {m.name}), &value.{m.name}, sizeof(value.{m.name}));")
        lines += ["}", ""]
    return lines + ["}  // namespace", ""]


CONTEXT = """// What a structure's sender needs to know beyond the structure itself to tell which of its pointers
// Vulkan lets the application leave meaningless (those are not read).
struct TglStateContext {
  bool secondaryCommandBuffer = false;  // the begin info is for a secondary command buffer
  bool dynamicViewport = false;         // the pipeline sets its viewports dynamically
  bool dynamicScissor = false;
  bool dynamicViewportWScaling = false;
  bool dynamicDiscardRectangle = false;
  VkDevice device = VK_NULL_HANDLE;  // the device whose render passes a pipeline names
};
"""


def emit(registry):
    layouts = [api_records.state_record(registry, name)
               for name in sorted(record_tables.STATE_RECORDS, key=lambda n: record_tables.STATE_RECORDS[n][0])]
    senders = state_senders.senders(registry)
    header = [common.banner("State records: the layer's flat image of one Vulkan structure per token."),
              "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "#include <cstring>", "",
              '#include "core/plugins/gputgl/shim/TglRecordStreaming.h"', common.include("VkLegacyDeclarations.h"),
              "",
              "// The default constructor zeroes the record and sets its size words; the converting constructor",
              "// fills it from the structure, following no pointer (pointers travel as their values, strings",
              "// also as their lengths).", "",
              "// The bytes of a union, read as the view a record needs.",
              "template <typename View, typename Union>",
              "View TglUnionView(const Union& value) {",
              "  static_assert(sizeof(View) <= sizeof(Union));",
              "  View view;",
              "  memcpy(&view, &value, sizeof(view));",
              "  return view;",
              "}", ""]
    for layout in _ordered(registry, layouts):
        header += _record(layout)
    header += [CONTEXT]
    header += ["// Senders: the record and its trailing data as one token with `instance` as its instance, then",
               "// its child records, each with its own trailing data and children. The caller holds the layer",
               "// lock for a group of records; a sender with children takes it too."]
    header += [f"void TglSendStateToken(const {s.type}& value, uint32_t instance, "
               f"const TglStateContext& context = TglStateContext{{}});" for s in senders]
    header += ["",
               "// One record per element; nothing for a null array.",
               "template <typename T>",
               "void TglSendStateArray(const T* items, uint64_t count, uint32_t instance, const TglStateContext& context) {",
               "  if (items == nullptr) return;",
               "  for (uint64_t i = 0; i < count; ++i) TglSendStateToken(items[i], instance, context);",
               "}", "",
               "// The same, with the process id as instance: what the wrappers send after a call's record.",
               "template <typename T>",
               "void TglSendStateTokens(const T* items, uint64_t count, const TglStateContext& context = TglStateContext{}) {",
               "  if (items == nullptr) return;",
               "  TglSendStateArray(items, count, TglStreamInstance(), context);",
               "}", "",
               "// The vkAllocateCommandBuffers wrapper notes which buffers are secondary, whether or not a client",
               "// captures, and vkFreeCommandBuffers forgets them; vkBeginCommandBuffer's begin info is sent with",
               "// its buffer's context.",
               "void TglNoteCommandBufferLevels(const VkCommandBufferAllocateInfo* pAllocateInfo,",
               "                                const VkCommandBuffer* pCommandBuffers, VkResult result);",
               "void TglForgetCommandBuffers(uint32_t commandBufferCount, const VkCommandBuffer* pCommandBuffers);",
               "TglStateContext TglCommandBufferContext(VkCommandBuffer commandBuffer);", "",
               "// The vkCreateRenderPass wrapper notes which attachments each subpass uses, whether or not a",
               "// client captures, and vkDestroyRenderPass forgets them; vkCreateGraphicsPipelines' create infos",
               "// are sent with their device's context.",
               "inline constexpr uint8_t kTglDepthStencilAttachment = 1;",
               "inline constexpr uint8_t kTglColorAttachments = 2;",
               "void TglNoteRenderPass(VkDevice device, const VkRenderPassCreateInfo* pCreateInfo,",
               "                       const VkRenderPass* pRenderPass, VkResult result);",
               "void TglForgetRenderPass(VkDevice device, VkRenderPass renderPass);",
               "// The subpass's uses (the bits above); 0 for a render pass or subpass the layer does not know.",
               "uint8_t TglSubpassAttachmentUses(VkDevice device, VkRenderPass renderPass, uint32_t subpass);",
               "TglStateContext TglDeviceContext(VkDevice device);", ""]
    source = [common.banner("State-record senders."), common.include(HEADER), "",
              "#include <atomic>", "#include <initializer_list>", "#include <map>", "#include <mutex>",
              "#include <unordered_set>", "#include <utility>", "#include <vector>", "",
              '#include "core/plugins/gputgl/shim/TGLStateCache.h"', ""]
    source += _raw_images(registry, senders)
    source += SUPPORT.split("\n")
    for s in senders:
        source += _sender(registry, s)
    return {HEADER: "\n".join(header), SOURCE: "\n".join(source)}

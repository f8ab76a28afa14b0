// The state records that the generated wrappers stream after a call's record, against a fake next
// layer and read back from the real stream server: ids, record and token sizes, order (depth first),
// trailing data, and the pointers that are not followed because Vulkan lets them dangle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/plugins/gputgl/shim/DispatchTables.h"
#include "core/plugins/gputgl/shim/WrapperSupport.h"
#include "core/plugins/gputgl/shim/generated/TglShimEntryGen.h"
#include "core/plugins/gputgl/shim/generated/TglStateRecords.h"
#include "tests/layer/FakeNextLayer.h"
#include "tests/shim/ApiCallRecordTestSupport.h"
#include "tests/shim/LayerServerFixture.h"

namespace lumagrid::testing {
namespace {

using namespace TglShimEntryGen;

// GroupOf reads up to the first record with this id, so a call under test that streams a draw of
// its own cuts its group short. The test of vkDestroyInstance uses exactly that to see what was
// sent before the down-call.
constexpr uint32_t kCmdDraw = 0x0B05006B;

// Pointers a valid application may leave dangling; following one of them would crash the test.
template <typename T>
T* Dangling(uintptr_t tag = 0x10) {
  // The tag becomes the pointer's value, so a test can still look for it in a record that carries
  // the pointer without following it. Such a small address is not mapped in an ordinary process,
  // which is why a read through it faults instead of returning garbage.
  return reinterpret_cast<T*>(tag);
}
template <typename Handle>
Handle H(uint64_t value) {
  // Makes a handle out of a plain number, for objects the fakes hand out or the tests pass along
  // as opaque values. It has no first word to read, so it must not stand for a dispatchable object
  // (instance, device, command buffer); those come from FakeDispatchable.
  return reinterpret_cast<Handle>(value);
}

// Set by the fixture's constructor to its own member, so it is valid only while that fixture
// lives. FakeDestroyInstance also draws on it.
FakeDispatchable* g_commandBuffer = nullptr;  // what the fake vkAllocateCommandBuffers hands out
// Its address is the instance's dispatch word. The device and the command buffer use the address
// of next_ instead, so the instance does not share a dispatch word with them.
int g_instanceKey = 0;
FakeDispatchable g_instance{&g_instanceKey};

VKAPI_ATTR VkResult VKAPI_CALL FakeCreateInstance(const VkInstanceCreateInfo*, const VkAllocationCallbacks*,
                                                  VkInstance* pInstance) {
  *pInstance = g_instance.As<VkInstance>();
  // The handed-out instance is a global, so it keeps one address and one dispatch word across the
  // tests, unlike the device and the command buffer, which are members of each fixture.
  return VK_SUCCESS;
}
// Answers null whatever id it is asked for. It has to be installed by name: for a name without an
// entry FakeNextLayer returns the address of a string, which is not null and cannot be called.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL NoDriverFunction(uint32_t) { return nullptr; }
// Like the other fakes that take structures, it leaves its create infos unread, save for the
// count. If a dangling pointer in them is followed, it was therefore followed above the fake and
// not in it.
VKAPI_ATTR VkResult VKAPI_CALL FakeCreateGraphicsPipelines(VkDevice, VkPipelineCache, uint32_t count,
                                                           const VkGraphicsPipelineCreateInfo*,
                                                           const VkAllocationCallbacks*, VkPipeline* pPipelines) {
  // Handles count up from 0x700, so two pipelines get 0x700 and 0x701.
  for (uint32_t i = 0; i < count; ++i) pPipelines[i] = H<VkPipeline>(0x700 + i);
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL FakeCmdPipelineBarrier(VkCommandBuffer, VkPipelineStageFlags, VkPipelineStageFlags,
                                                  VkDependencyFlags, uint32_t, const VkMemoryBarrier*, uint32_t,
                                                  const VkBufferMemoryBarrier*, uint32_t, const VkImageMemoryBarrier*) {}
VKAPI_ATTR VkResult VKAPI_CALL FakeCreateDescriptorSetLayout(VkDevice, const VkDescriptorSetLayoutCreateInfo*,
                                                             const VkAllocationCallbacks*, VkDescriptorSetLayout* out) {
  *out = H<VkDescriptorSetLayout>(0x31);
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL FakeUpdateDescriptorSets(VkDevice, uint32_t, const VkWriteDescriptorSet*, uint32_t,
                                                    const VkCopyDescriptorSet*) {}
VKAPI_ATTR VkResult VKAPI_CALL FakeCreateBuffer(VkDevice, const VkBufferCreateInfo*, const VkAllocationCallbacks*,
                                                VkBuffer* out) {
  *out = H<VkBuffer>(0x32);
  return VK_SUCCESS;
}
// Every render pass gets the same handle, 0x33. A second creation thus returns a handle that may
// already be known, and what is remembered about 0x33 must come from the latest creation.
VKAPI_ATTR VkResult VKAPI_CALL FakeCreateRenderPass(VkDevice, const VkRenderPassCreateInfo*,
                                                    const VkAllocationCallbacks*, VkRenderPass* out) {
  *out = H<VkRenderPass>(0x33);
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL FakeDestroyRenderPass(VkDevice, VkRenderPass, const VkAllocationCallbacks*) {}
VKAPI_ATTR void VKAPI_CALL FakeCmdBeginRenderPass(VkCommandBuffer, const VkRenderPassBeginInfo*, VkSubpassContents) {}
VKAPI_ATTR void VKAPI_CALL FakeCmdClearAttachments(VkCommandBuffer, uint32_t, const VkClearAttachment*, uint32_t,
                                                   const VkClearRect*) {}
VKAPI_ATTR VkResult VKAPI_CALL FakeAllocateCommandBuffers(VkDevice, const VkCommandBufferAllocateInfo* info,
                                                          VkCommandBuffer* out) {
  // Every element gets the one fake command buffer, so a count above 1 would yield duplicates; the
  // tests ask for 1. It also means that a later allocation returns the same handle, which the
  // tests of the buffer level rely on.
  for (uint32_t i = 0; i < info->commandBufferCount; ++i) out[i] = g_commandBuffer->As<VkCommandBuffer>();
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL FakeFreeCommandBuffers(VkDevice, VkCommandPool, uint32_t, const VkCommandBuffer*) {}
VKAPI_ATTR VkResult VKAPI_CALL FakeBeginCommandBuffer(VkCommandBuffer, const VkCommandBufferBeginInfo*) {
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL FakeCmdDraw(VkCommandBuffer, uint32_t, uint32_t, uint32_t, uint32_t) {}
// The instance is gone once this returns: it marks the stream with a draw's record and the time.
uint64_t g_destroyedAtMicros = 0;
VKAPI_ATTR void VKAPI_CALL FakeDestroyInstance(VkInstance, const VkAllocationCallbacks*) {
  // The time is taken before the draw is streamed, so it is an upper limit for times read before
  // the down-call. The draw goes through the wrapper, not through FakeCmdDraw, because only the
  // wrapper leaves a record in the stream. It runs on the device's command buffer and so does not
  // need the instance.
  g_destroyedAtMicros = TimeOfDayMicros();
  trvCmdDraw(g_commandBuffer->As<VkCommandBuffer>(), 1, 1, 0, 0);
}

template <typename Fn>
PFN_vkVoidFunction Fn_(Fn fn) {
  // The cast only erases the type. The function must be called through its true signature again,
  // so an entry under a wrong name in the table would be called with the wrong arguments.
  return reinterpret_cast<PFN_vkVoidFunction>(fn);
}

// One token of a group: its id, the size word its record starts with, and the token's size.
struct Expected {
  uint32_t id;
  uint32_t recordSize;
  // Counts the payload without the header: record plus trailing data. With a record of 48 and a
  // token of 48 + 8, the last 8 bytes are trailing data, padding included.
  uint32_t tokenSize;
};

// A capturing client on the real server, and a device whose next layer is the fake.
class CapturedStateRecords : public LayerServerTest {
 protected:
  CapturedStateRecords() {
    // Filled in the constructor because SetUp resolves names when it builds the device table. Each
    // next-layer function that a test reaches through a wrapper needs an entry here, since the
    // fallback address for other names is data and not code. A new test for another call has to
    // add its fake first.
    next_.functions = {
        {"vkCreateInstance", Fn_(&FakeCreateInstance)},
        {"trvGetProcAddressVLMR", Fn_(&NoDriverFunction)},
        {"vkCreateGraphicsPipelines", Fn_(&FakeCreateGraphicsPipelines)},
        {"vkCmdPipelineBarrier", Fn_(&FakeCmdPipelineBarrier)},
        {"vkCreateDescriptorSetLayout", Fn_(&FakeCreateDescriptorSetLayout)},
        {"vkUpdateDescriptorSets", Fn_(&FakeUpdateDescriptorSets)},
        {"vkCreateBuffer", Fn_(&FakeCreateBuffer)},
        {"vkCreateRenderPass", Fn_(&FakeCreateRenderPass)},
        {"vkDestroyRenderPass", Fn_(&FakeDestroyRenderPass)},
        {"vkDestroyInstance", Fn_(&FakeDestroyInstance)},
        {"vkCmdBeginRenderPass", Fn_(&FakeCmdBeginRenderPass)},
        {"vkCmdClearAttachments", Fn_(&FakeCmdClearAttachments)},
        {"vkAllocateCommandBuffers", Fn_(&FakeAllocateCommandBuffers)},
        {"vkFreeCommandBuffers", Fn_(&FakeFreeCommandBuffers)},
        {"vkBeginCommandBuffer", Fn_(&FakeBeginCommandBuffer)},
        {"vkCmdDraw", Fn_(&FakeCmdDraw)},
    };
    g_commandBuffer = &commandBuffer_;
  }

  void SetUp() override {
    // The first instance starts no profiler core: this test is the socket's one client.
    setenv("LUMAGRID_INPROCESS_PROFILER", "0", 1);
    LayerServerTest::SetUp();
    // Registers the table before any wrapper is called with the device or the command buffer;
    // without it a wrapper would have no next function to go to.
    ASSERT_NE(initDeviceTable(Device(), &FakeNextLayer::GetDeviceProcAddr, g_trvDeviceTableMap), nullptr);
    Connect(client_);
    ASSERT_TRUE(client_.SendToken(TSTREAM_VK_PROFILER_START_CAPTURE));
    // Tokens that arrive before the acknowledgement are dropped here, so they cannot turn up at
    // the head of the first group a test reads.
    while (Read(client_).header.id != TSTREAM_VK_PROFILER_CAPTURE_STARTED) {
    }
    // The acknowledgement is what the client sees; this checks the state on the layer's side, in
    // the same process in which the wrappers will run.
    ASSERT_EQ(Cache()->GetConnectionState(), TGLCapturing);
  }

  // Every record the call streams, up to a draw recorded after it: the draw's record can only follow
  // once the call's whole group is out.
  std::vector<Token> GroupOf(const std::function<void()>& call) {
    // The call runs on the test's own thread and has returned before the closing draw is recorded,
    // so the two cannot change places in the stream. An ASSERT inside the passed lambda leaves the
    // lambda only; the draw and the reading still happen.
    call();
    trvCmdDraw(CommandBuffer(), 3, 1, 0, 0);
    std::vector<Token> group;
    while (true) {
      Token token = NextRecord(client_);
      // The draw is consumed but not returned, so the next group starts at a fresh record. A token
      // with id 0 also ends the loop, which means the group can be shorter than expected; callers
      // must check its size before they index it.
      if (token.header.id == kCmdDraw || token.header.id == 0) return group;
      group.push_back(std::move(token));
    }
  }

  static void ExpectGroup(const std::vector<Token>& group, const std::vector<Expected>& expected) {
    // ASSERT returns from this helper and not from the test that called it. That is why tests that
    // index the group afterwards test its size again. The check also keeps expected[i] below in
    // range.
    ASSERT_EQ(group.size(), expected.size());
    for (size_t i = 0; i < group.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "token " << i << " id 0x" << std::hex << group[i].header.id);
      uint32_t recordSize = 0;
      ASSERT_TRUE(group[i].Field(0, &recordSize));
      EXPECT_EQ(group[i].header.id, expected[i].id);
      EXPECT_EQ(recordSize, expected[i].recordSize);
      EXPECT_EQ(group[i].header.size, expected[i].tokenSize);
      // The layer runs inside the test process here, so the instance field must hold the test's
      // own process id.
      EXPECT_EQ(group[i].header.instance, static_cast<uint32_t>(getpid()));
    }
  }

  static std::vector<uint8_t> Trailing(const Token& token) {
    uint32_t recordSize = 0;
    EXPECT_TRUE(token.Field(0, &recordSize));
    // A record size larger than the payload would put the start of the range behind its end, so
    // the result is empty instead. Otherwise a 60-byte payload with a record size of 32 gives its
    // last 28 bytes.
    if (recordSize > token.payload.size()) return {};
    return std::vector<uint8_t>(token.payload.begin() + recordSize, token.payload.end());
  }

  VkDevice Device() { return device_.As<VkDevice>(); }
  VkCommandBuffer CommandBuffer() { return commandBuffer_.As<VkCommandBuffer>(); }

  FakeNextLayer next_;
  FakeDispatchable device_{&next_};
  // Has the same first word as device_. A lookup by dispatch pointer therefore leads from the
  // command buffer to the table that SetUp registered for the device.
  FakeDispatchable commandBuffer_{&next_};
  TStreamClient client_;
};

// Takes a std::string so that NULs inside the text survive. The caller must build it with an
// explicit length, as in std::string("eng\0", 4); from the bare literal the string would stop at
// the first NUL.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// vkCreateInstance: the names as trailing data, the application info as a child record with its
// strings; the loader's link records in the chain leave no trace.
TEST_F(CapturedStateRecords, InstanceCreationSendsItsNameListsAndApplicationInfo) {
  VkLayerInstanceLink below{};
  VkLayerInstanceLink link{};
  link.pNext = &below;
  link.pfnNextGetInstanceProcAddr = &FakeNextLayer::GetInstanceProcAddr;
  VkLayerInstanceCreateInfo linkRecord{};
  linkRecord.sType = VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO;
  linkRecord.function = VK_LAYER_LINK_INFO;
  // By the loader's layer protocol, a layer takes the next vkGetInstanceProcAddr from this link
  // and moves pLayerInfo on to link.pNext before it calls down. That is why a second link, here
  // empty, stands behind the first.
  linkRecord.u.pLayerInfo = &link;
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  // The application name stays null while the engine name is set, so the record has to cope with
  // one missing string: it adds no trailing bytes, not even a NUL.
  app.pEngineName = "eng";
  app.engineVersion = 7;
  const char* layers[] = {"Layer"};
  const char* extensions[] = {"VK_KHR_surface", "ext"};
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pNext = &linkRecord;
  info.pApplicationInfo = &app;
  info.enabledLayerCount = 1;
  info.ppEnabledLayerNames = layers;
  info.enabledExtensionCount = 2;
  info.ppEnabledExtensionNames = extensions;

  // The lambda fills nothing the test needs later; the instance handle is dropped, since the fake
  // hands out a global.
  const std::vector<Token> group = GroupOf([&] {
    VkInstance instance = VK_NULL_HANDLE;
    ASSERT_EQ(trvCreateInstance(&info, nullptr, &instance), VK_SUCCESS);
  });
  // Names: 6 + 15 + 4 = 25 bytes, padded to 28; the engine name: 3 characters and the NUL.
  ExpectGroup(group, {{0x0B050001, 72, 72}, {0x0B030012, 32, 32 + 28}, {0x0B03000E, 48, 48 + 4}});
  if (group.size() != 3) return;
  // The application info's address goes out as a plain value at 16, although its contents follow
  // in a record of their own. The words at 24 and 28 are the counts of layers and extensions,
  // which a reader needs to split the name list.
  ExpectWords(group[1], {{4, VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, 4}, {16, W(&app)}, {24, 1, 4}, {28, 2, 4}});
  // Layer names come first, then extension names, each with its NUL and with no gap between the
  // lists. The padding to 28 adds three zero bytes at the very end.
  std::vector<uint8_t> names = Bytes(std::string("Layer\0VK_KHR_surface\0ext\0", 25));
  names.resize(28, 0);
  EXPECT_EQ(Trailing(group[1]), names);
  // The word at 32 is 3, the length of "eng" without its NUL, while the trailing data below holds
  // 4 bytes.
  ExpectWords(group[2], {{8, 0}, {16, 0, 4}, {24, W(app.pEngineName)}, {32, 3, 4}, {36, 7, 4}});
  EXPECT_EQ(Trailing(group[2]), Bytes(std::string("eng\0", 4)));
}

// Calls whose structures carry arrays of child structures, and pointers that are followed only where
// Vulkan requires them to be valid.
TEST_F(CapturedStateRecords, GroupsSendChildRecordsDepthFirstAndSkipIgnoredPointers) {
  // Graphics pipelines: the first with dynamic viewports (its viewport array dangles) and a dangling
  // tessellation state (no tessellation stages); the second discards rasterisation, so its viewport,
  // multisample, depth-stencil and colour-blend states dangle.
  const VkSpecializationMapEntry entries[2] = {{0, 0, 4}, {1, 4, 1}};
  // Constant 0 takes bytes 0 to 3 and constant 1 takes byte 4. The odd total of 5 makes the sender
  // pad, so the token grows by 8 bytes and not by 5.
  const uint8_t specData[5] = {1, 2, 3, 4, 5};
  const VkSpecializationInfo spec{2, entries, sizeof(specData), specData};
  VkPipelineShaderStageCreateInfo stages[2] = {};
  for (auto& s : stages) {
    s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    s.module = H<VkShaderModule>(0x41);
    s.pName = "main";
  }
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  // Only the vertex stage has specialization data. Its record is therefore followed by three more
  // (the info and two map entries) before the fragment stage's record, which shows that children
  // come before siblings.
  stages[0].pSpecializationInfo = &spec;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  const VkVertexInputBindingDescription binding{0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputAttributeDescription attributes[2] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                           {1, 0, VK_FORMAT_R32G32_SFLOAT, 8}};
  VkPipelineVertexInputStateCreateInfo vertexInput{};
  vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  vertexInput.vertexBindingDescriptionCount = 1;
  vertexInput.pVertexBindingDescriptions = &binding;
  vertexInput.vertexAttributeDescriptionCount = 2;
  vertexInput.pVertexAttributeDescriptions = attributes;
  VkPipelineInputAssemblyStateCreateInfo inputAssembly{};
  inputAssembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  const VkRect2D scissor{{0, 0}, {64, 64}};
  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewport.viewportCount = 1;
  viewport.pViewports = Dangling<VkViewport>();
  viewport.scissorCount = 1;
  viewport.pScissors = &scissor;
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  // Copied before anything else is changed, so the two rasterization states differ in the discard
  // flag alone.
  VkPipelineRasterizationStateCreateInfo discard = raster;
  discard.rasterizerDiscardEnable = VK_TRUE;
  // A sample mask has one 32-bit word for every 32 samples, rounded up. With one sample that is a
  // single word, hence the 4 trailing bytes of the multisample record.
  const VkSampleMask mask = 0xF0F0F0F0u;
  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  multisample.pSampleMask = &mask;
  const VkPipelineColorBlendAttachmentState blendAttachment{};
  VkPipelineColorBlendStateCreateInfo blend{};
  blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blend.attachmentCount = 1;
  blend.pAttachments = &blendAttachment;
  // Lists the viewport but not the scissor, so the scissor array must still be read while the
  // viewport array must not. The one entry is also the 4 bytes of trailing data in the dynamic
  // state's record.
  const VkDynamicState dynamicStates[1] = {VK_DYNAMIC_STATE_VIEWPORT};
  VkPipelineDynamicStateCreateInfo dynamic{};
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = 1;
  dynamic.pDynamicStates = dynamicStates;
  VkGraphicsPipelineCreateInfo pipelines[2] = {};
  for (auto& p : pipelines) {
    p.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    p.pVertexInputState = &vertexInput;
    p.pInputAssemblyState = &inputAssembly;
    p.pTessellationState = Dangling<VkPipelineTessellationStateCreateInfo>();
  }
  pipelines[0].stageCount = 2;
  pipelines[0].pStages = stages;
  pipelines[0].pViewportState = &viewport;
  pipelines[0].pRasterizationState = &raster;
  pipelines[0].pMultisampleState = &multisample;
  // The depth-stencil state is left null here, although the subpass has a depth/stencil
  // attachment. No record may appear for it between those of the multisample and the blend state.
  pipelines[0].pColorBlendState = &blend;
  pipelines[0].pDynamicState = &dynamic;
  pipelines[1].stageCount = 1;
  // Points at the fragment stage alone, which has no specialization data, so this pipeline's stage
  // record is followed directly by the vertex input's.
  pipelines[1].pStages = stages + 1;
  pipelines[1].pViewportState = Dangling<VkPipelineViewportStateCreateInfo>();
  pipelines[1].pRasterizationState = &discard;
  pipelines[1].pMultisampleState = Dangling<VkPipelineMultisampleStateCreateInfo>();
  pipelines[1].pDepthStencilState = Dangling<VkPipelineDepthStencilStateCreateInfo>();
  pipelines[1].pColorBlendState = Dangling<VkPipelineColorBlendStateCreateInfo>();

  // Barriers: one array per kind, in parameter order.
  const VkMemoryBarrier memoryBarrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, 0, 0};
  // These barriers stay zeroed, sType included. Their records are expected all the same, so the
  // kind of record has to follow from the parameter and not from sType.
  VkBufferMemoryBarrier bufferBarriers[2] = {};
  VkImageMemoryBarrier imageBarrier{};

  // Descriptor set layout bindings: immutable samplers only for sampler types.
  const VkSampler samplers[2] = {H<VkSampler>(0x51), H<VkSampler>(0x52)};
  // The uniform buffer binding has a count of 3 but gets no trailing data, because its pointer is
  // ignored. Binding 1 carries 2 handles of 8 bytes, 16 in all. Binding 2 has a null array and is
  // still expected to carry 16 bytes; this test looks at the size and not at the contents.
  const VkDescriptorSetLayoutBinding bindings[3] = {
      {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3, VK_SHADER_STAGE_ALL, Dangling<VkSampler>()},
      {1, VK_DESCRIPTOR_TYPE_SAMPLER, 2, VK_SHADER_STAGE_ALL, samplers},
      {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2, VK_SHADER_STAGE_ALL, nullptr},
  };
  VkDescriptorSetLayoutCreateInfo layoutInfo{};
  layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  layoutInfo.bindingCount = 3;
  layoutInfo.pBindings = bindings;

  // Descriptor writes: only the array that the descriptor type uses is read.
  const VkBufferView views[3] = {H<VkBufferView>(0x61), H<VkBufferView>(0x62), H<VkBufferView>(0x63)};
  const VkDescriptorImageInfo images[2] = {};
  const VkDescriptorBufferInfo buffer{H<VkBuffer>(0x71), 0, 64};
  VkWriteDescriptorSet writes[4] = {};
  // Every pointer starts out dangling, and each write below then replaces just the one its
  // descriptor type uses. Reading either of the other two would fault.
  for (auto& w : writes) {
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.pImageInfo = Dangling<VkDescriptorImageInfo>();
    w.pBufferInfo = Dangling<VkDescriptorBufferInfo>();
    w.pTexelBufferView = Dangling<VkBufferView>();
  }
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
  writes[0].descriptorCount = 3;
  // Texel buffer views are plain handles and travel as trailing data, 3 * 8 = 24 bytes. Image and
  // buffer infos are structures and get a record for each element instead.
  writes[0].pTexelBufferView = views;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  writes[1].descriptorCount = 2;
  writes[1].pImageInfo = images;
  writes[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  writes[2].descriptorCount = 1;
  writes[2].pBufferInfo = &buffer;
  writes[3].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
  writes[3].descriptorCount = 2;
  // A null view array with a count of 2 is expected to give no trailing data: record and token are
  // both 56 bytes.
  writes[3].pTexelBufferView = nullptr;

  // Buffers: queue family indices only with concurrent sharing.
  const uint32_t families[2] = {0, 1};
  VkBufferCreateInfo concurrent{};
  concurrent.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  concurrent.size = 256;
  concurrent.sharingMode = VK_SHARING_MODE_CONCURRENT;
  concurrent.queueFamilyIndexCount = 2;
  concurrent.pQueueFamilyIndices = families;
  VkBufferCreateInfo exclusive = concurrent;
  exclusive.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // The huge count with a null array shows that neither is used when sharing is exclusive: at 4
  // bytes an index, the token would otherwise have to grow by 4,000,000 bytes. It is expected to
  // stay at 48.
  exclusive.queueFamilyIndexCount = 1000000;
  exclusive.pQueueFamilyIndices = nullptr;

  // A render pass: each subpass is followed by its own attachment references.
  const VkAttachmentDescription attachments[2] = {};
  const VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  const VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  const uint32_t preserve = 1;
  VkSubpassDescription subpasses[2] = {};
  subpasses[0].colorAttachmentCount = 1;
  subpasses[0].pColorAttachments = &color;
  subpasses[0].pDepthStencilAttachment = &depth;
  subpasses[0].preserveAttachmentCount = 1;
  // Preserved attachments are plain indices, not references, so this one travels as 4 trailing
  // bytes of the subpass record, while the colour and depth references get records of their own.
  subpasses[0].pPreserveAttachments = &preserve;
  subpasses[1].inputAttachmentCount = 1;
  subpasses[1].pInputAttachments = &color;
  subpasses[1].colorAttachmentCount = 1;
  subpasses[1].pColorAttachments = &color;
  // Resolve attachments have no count of their own; colorAttachmentCount applies to them. Input,
  // colour and resolve all point at the same reference here, and it is still sent three times,
  // once for each use.
  subpasses[1].pResolveAttachments = &color;
  const VkSubpassDependency dependency{};
  VkRenderPassCreateInfo renderPass{};
  renderPass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  renderPass.attachmentCount = 2;
  renderPass.pAttachments = attachments;
  renderPass.subpassCount = 2;
  renderPass.pSubpasses = subpasses;
  renderPass.dependencyCount = 1;
  renderPass.pDependencies = &dependency;

  // The pipelines' render pass: its first subpass uses a colour and a depth/stencil attachment.
  VkRenderPass pipelinePass = VK_NULL_HANDLE;
  // Must run before the pipelines are created: which attachments a subpass uses is known from the
  // render pass's creation, and it decides whether the blend state is followed. GroupOf also
  // drains the records of this call, so the first case starts with an empty stream.
  GroupOf([&] { trvCreateRenderPass(Device(), &renderPass, nullptr, &pipelinePass); });
  for (auto& p : pipelines) p.renderPass = pipelinePass;

  struct Case {
    const char* name;
    std::function<void()> call;
    std::vector<Expected> group;
  };
  // The cases' lambdas capture these and the structures above by reference and run in the loop at
  // the end, so all of them have to stay in this scope.
  VkPipeline created[2] = {};
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkBuffer newBuffer = VK_NULL_HANDLE;
  VkRenderPass newPass = VK_NULL_HANDLE;
  // Each group begins with the call's own record, and a structure is followed by its children
  // before the next structure. A structure shared by two parents is sent for both: the second
  // pipeline repeats the vertex input state with its binding and its two attributes. The first
  // pipeline accounts for 18 records and the second for 8, so the group has 27 tokens with the
  // call's own.
  const Case cases[] = {
      {"vkCreateGraphicsPipelines",
       [&] { trvCreateGraphicsPipelines(Device(), VK_NULL_HANDLE, 2, pipelines, nullptr, created); },
       {{0x0B050042, 96, 96},
        {0x0B03004F, 136, 136},
        {0x0B030040, 48, 48 + 8},  // "main" and its NUL, padded
        {0x0B03003F, 32, 32 + 8},  // 5 data bytes, padded
        {0x0B03003E, 24, 24},
        {0x0B03003E, 24, 24},
        {0x0B030040, 48, 48 + 8},
        {0x0B030044, 40, 40},
        {0x0B030042, 16, 16},
        {0x0B030043, 24, 24},
        {0x0B030043, 24, 24},
        {0x0B030045, 24, 24},
        {0x0B030047, 40, 40},
        {0x0B030006, 40, 40},  // the scissor; the viewports are dynamic
        {0x0B030048, 56, 56},
        {0x0B030049, 40, 40 + 4},
        {0x0B03004B, 48, 48},
        {0x0B03004A, 40, 40},
        {0x0B03004C, 24, 24 + 4},
        {0x0B03004F, 136, 136},
        {0x0B030040, 48, 48 + 8},
        {0x0B030044, 40, 40},
        {0x0B030042, 16, 16},
        {0x0B030043, 24, 24},
        {0x0B030043, 24, 24},
        {0x0B030045, 24, 24},
        {0x0B030048, 56, 56}}},
      {"vkCmdPipelineBarrier",
       [&] {
         trvCmdPipelineBarrier(CommandBuffer(), VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                               1, &memoryBarrier, 2, bufferBarriers, 1, &imageBarrier);
       },
       {{0x0B05007F, 96, 96}, {0x0B030027, 16, 16}, {0x0B030028, 48, 48}, {0x0B030028, 48, 48}, {0x0B030029, 64, 64}}},
      {"vkCreateDescriptorSetLayout",
       [&] { trvCreateDescriptorSetLayout(Device(), &layoutInfo, nullptr, &setLayout); },
       {{0x0B050049, 80, 80},
        {0x0B03003A, 24, 24},
        {0x0B030039, 32, 32},
        {0x0B030039, 32, 32 + 16},
        {0x0B030039, 32, 32 + 16}}},
      {"vkUpdateDescriptorSets", [&] { trvUpdateDescriptorSets(Device(), 4, writes, 0, nullptr); },
       {{0x0B050050, 72, 72},
        {0x0B030020, 56, 56 + 24},
        {0x0B030020, 56, 56},
        {0x0B03001F, 32, 32},
        {0x0B03001F, 32, 32},
        {0x0B030020, 56, 56},
        {0x0B03001E, 32, 32},
        {0x0B030020, 56, 56}}},
      {"vkCreateBuffer, concurrent", [&] { trvCreateBuffer(Device(), &concurrent, nullptr, &newBuffer); },
       {{0x0B050033, 80, 80}, {0x0B030022, 48, 48 + 8}}},
      {"vkCreateBuffer, exclusive with an ignored count", [&] { trvCreateBuffer(Device(), &exclusive, nullptr, &newBuffer); },
       {{0x0B050033, 80, 80}, {0x0B030022, 48, 48}}},
      {"vkCreateRenderPass", [&] { trvCreateRenderPass(Device(), &renderPass, nullptr, &newPass); },
       {{0x0B050053, 80, 80},
        {0x0B030061, 56, 56},
        {0x0B03005D, 40, 40},
        {0x0B03005D, 40, 40},
        {0x0B03005F, 72, 72 + 4},
        {0x0B03005E, 16, 16},
        {0x0B03005E, 16, 16},
        {0x0B03005F, 72, 72},
        {0x0B03005E, 16, 16},
        {0x0B03005E, 16, 16},
        {0x0B03005E, 16, 16},
        {0x0B030060, 32, 32}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectGroup(GroupOf(c.call), c.group);
  }
}

// A pipeline's depth-stencil state is read only when its subpass uses a depth/stencil attachment, and
// its colour-blend state only when the subpass uses a colour attachment, as its render pass said when
// it was created; elsewhere they may be garbage. The pointers still travel in the pipeline's record.
TEST_F(CapturedStateRecords, DepthStencilAndColourBlendStatesAreReadOnlyWhereTheSubpassUsesThem) {
  const VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  const VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  // A reference that exists but names no attachment. It separates counting references from
  // checking what they refer to: subpass 3 has a colour count of 1 and a depth/stencil pointer,
  // yet uses neither.
  const VkAttachmentReference unused{VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED};
  VkSubpassDescription subpasses[4] = {};  // none, colour only, depth/stencil only, both unused
  subpasses[1].colorAttachmentCount = 1;
  subpasses[1].pColorAttachments = &color;
  subpasses[2].pDepthStencilAttachment = &depth;
  subpasses[3].colorAttachmentCount = 1;
  subpasses[3].pColorAttachments = &unused;
  subpasses[3].pDepthStencilAttachment = &unused;
  const VkAttachmentDescription attachments[2] = {};
  VkRenderPassCreateInfo passInfo{};
  passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  passInfo.attachmentCount = 2;
  passInfo.pAttachments = attachments;
  passInfo.subpassCount = 4;
  passInfo.pSubpasses = subpasses;
  VkRenderPass pass = VK_NULL_HANDLE;
  // The creation has to go through the wrapper, since the layer learns the subpasses' attachments
  // there. A failing ASSERT leaves only the lambda, but it still marks the test as failed.
  GroupOf([&] { ASSERT_EQ(trvCreateRenderPass(Device(), &passInfo, nullptr, &pass), VK_SUCCESS); });

  // Rasterization is not discarded, so discarding cannot be the reason why a state is skipped
  // below; the subpass decides alone.
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  VkPipelineDepthStencilStateCreateInfo depthStencil{};
  depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  const VkPipelineColorBlendAttachmentState blendAttachment{};
  VkPipelineColorBlendStateCreateInfo blend{};
  blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blend.attachmentCount = 1;
  blend.pAttachments = &blendAttachment;

  constexpr uint32_t kPipeline = 0x0B03004F, kRaster = 0x0B030048, kDepthStencil = 0x0B03004E,
                     kBlend = 0x0B03004B, kBlendAttachment = 0x0B03004A;
  struct Case {
    const char* name;
    VkRenderPass renderPass;
    uint32_t subpass;
    // Each of the two flags both picks a valid or a dangling pointer for the pipeline and says
    // whether the state's record is expected.
    bool depthStencilRead;
    bool colorBlendRead;
  };
  // Subpass 4 is one past the last, which is 3, and 0x999 was never created through the layer. In
  // both cases nothing is known about the attachments, and the states must then be left unread.
  const Case cases[] = {
      {"a subpass without attachments", pass, 0, false, false},
      {"a colour-only subpass", pass, 1, false, true},
      {"a depth/stencil-only subpass", pass, 2, true, false},
      {"a subpass whose attachments are all unused", pass, 3, false, false},
      {"a subpass the render pass lacks", pass, 4, false, false},
      {"a render pass the layer never saw", H<VkRenderPass>(0x999), 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.pRasterizationState = &raster;
    info.pDepthStencilState = c.depthStencilRead ? &depthStencil : Dangling<VkPipelineDepthStencilStateCreateInfo>(1);
    info.pColorBlendState = c.colorBlendRead ? &blend : Dangling<VkPipelineColorBlendStateCreateInfo>(1);
    info.renderPass = c.renderPass;
    info.subpass = c.subpass;
    VkPipeline created = VK_NULL_HANDLE;
    const std::vector<Token> group =
        GroupOf([&] { trvCreateGraphicsPipelines(Device(), VK_NULL_HANDLE, 1, &info, nullptr, &created); });
    // For the colour-only subpass the full list is call, pipeline, rasterization, blend and blend
    // attachment; for the depth/stencil-only one it is call, pipeline, rasterization and
    // depth-stencil.
    std::vector<uint32_t> expected = {0x0B050042, kPipeline, kRaster};
    if (c.depthStencilRead) expected.push_back(kDepthStencil);
    if (c.colorBlendRead) expected.insert(expected.end(), {kBlend, kBlendAttachment});
    std::vector<uint32_t> ids;
    for (const Token& token : group) ids.push_back(token.header.id);
    EXPECT_EQ(ids, expected);
    if (group.size() < 2) continue;
    // Both pointer values are compared also where they dangle, so leaving a state unread must not
    // turn its pointer into null in the record.
    ExpectWords(group[1], {{72, W(info.pDepthStencilState)}, {80, W(info.pColorBlendState)}, {104, W(c.renderPass)},
                           {112, c.subpass, 4}});
  }

  // A destroyed render pass is forgotten: its handle may come back for another one.
  GroupOf([&] { trvDestroyRenderPass(Device(), pass, nullptr); });
  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.pRasterizationState = &raster;
  info.pDepthStencilState = Dangling<VkPipelineDepthStencilStateCreateInfo>(1);
  info.pColorBlendState = Dangling<VkPipelineColorBlendStateCreateInfo>(1);
  info.renderPass = pass;
  // Subpass 1 is the one with a colour attachment. While the render pass was known its blend state
  // was followed, so stale knowledge would now lead into the dangling pointer.
  info.subpass = 1;
  EXPECT_EQ(TglSubpassAttachmentUses(Device(), pass, 1), 0u);
  VkPipeline created = VK_NULL_HANDLE;
  // The three records are the call, the pipeline and the rasterization state.
  EXPECT_EQ(GroupOf([&] { trvCreateGraphicsPipelines(Device(), VK_NULL_HANDLE, 1, &info, nullptr, &created); }).size(),
            3u);
}

// vkDestroyInstance takes both times and streams its record and the allocation callbacks before the
// down-call: the record must leave while the instance still exists.
TEST_F(CapturedStateRecords, DestroyInstanceStreamsItsRecordBeforeTheDownCall) {
  // The instance table is set up directly instead of through trvCreateInstance, so no creation
  // records precede the group under test.
  ASSERT_NE(initInstanceTable(g_instance.As<VkInstance>(), &FakeNextLayer::GetInstanceProcAddr, g_trvInstanceTableMap),
            nullptr);
  VkAllocationCallbacks callbacks{};
  callbacks.pUserData = Dangling<void>(0x77);
  // Reset because the global outlives a single test; a nonzero value afterwards shows that the
  // down-call took place.
  g_destroyedAtMicros = 0;
  // Two draws end up in the stream, one from FakeDestroyInstance and one from GroupOf. The first
  // ends the group and the second stays unread until the last line of the test. Had the wrapper
  // streamed its record after the down-call, the group would be empty.
  const std::vector<Token> group = GroupOf([&] { trvDestroyInstance(g_instance.As<VkInstance>(), &callbacks); });
  // The draw recorded inside the down-call ends the group: what came before it was sent before.
  ExpectGroup(group, {{0x0B050002, 48, 48}, {0x0B03000F, 56, 56}});
  if (group.empty()) return;
  ExpectWords(group[0], {{32, W(g_instance.As<VkInstance>())}, {40, W(&callbacks)}});
  ApiCallHead head;
  ASSERT_TRUE(DecodeApiCallHead(group[0], &head));
  EXPECT_NE(g_destroyedAtMicros, 0u) << "the next layer's vkDestroyInstance was called";
  EXPECT_LE(head.beginMicros, head.endMicros);
  EXPECT_LE(head.endMicros, g_destroyedAtMicros) << "both times are taken before the down-call";
  EXPECT_EQ(NextRecord(client_).header.id, kCmdDraw) << "the group's own closing draw";
}

// The trailing data of the records above, byte for byte.
TEST_F(CapturedStateRecords, TrailingDataCopiesTheArraysTheRecordCounts) {
  const uint32_t families[2] = {3, 5};
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = 256;
  info.sharingMode = VK_SHARING_MODE_CONCURRENT;
  info.queueFamilyIndexCount = 2;
  info.pQueueFamilyIndices = families;
  VkBuffer buffer = VK_NULL_HANDLE;
  const std::vector<Token> plain = GroupOf([&] { trvCreateBuffer(Device(), &info, nullptr, &buffer); });
  // An extension structure in the chain changes nothing in the record.
  VkExternalMemoryBufferCreateInfo external{};
  external.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO;
  VkDedicatedAllocationBufferCreateInfoNV dedicated{};
  dedicated.sType = VK_STRUCTURE_TYPE_DEDICATED_ALLOCATION_BUFFER_CREATE_INFO_NV;
  // Puts two extension structures in the chain, so the second is reached only through the first.
  dedicated.pNext = &external;
  info.pNext = &dedicated;
  const std::vector<Token> chained = GroupOf([&] { trvCreateBuffer(Device(), &info, nullptr, &buffer); });
  ASSERT_EQ(plain.size(), 2u);
  ASSERT_EQ(chained.size(), 2u);
  // The payloads are compared whole, although pNext is null in one call and set in the other. The
  // record therefore must not carry the pointer's value either.
  EXPECT_EQ(plain[1].payload, chained[1].payload);
  // The record is 48 bytes long, so the words at 48 and 52 are already trailing data: the two
  // family indices themselves.
  ExpectWords(plain[1], {{4, VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, 4}, {16, 256}, {28, VK_SHARING_MODE_CONCURRENT, 4},
                         {32, 2, 4}, {40, W(families)}, {48, 3, 4}, {52, 5, 4}});

  // Clear values travel raw; a clear value nested in a record holds the union's bytes in every view.
  VkClearValue clears[2] = {};
  clears[0].color = {{0.25f, 0.5f, 0.75f, 1.0f}};
  // Sets 8 of the union's 16 bytes; the others remain zero from the initialisation above. They are
  // sent too, so the comparison needs them to have a known value.
  clears[1].depthStencil = {0.5f, 7};
  VkRenderPassBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  begin.clearValueCount = 2;
  begin.pClearValues = clears;
  const std::vector<Token> pass =
      GroupOf([&] { trvCmdBeginRenderPass(CommandBuffer(), &begin, VK_SUBPASS_CONTENTS_INLINE); });
  ASSERT_EQ(pass.size(), 2u);
  // Two clear values of 16 bytes each, in array order, make the 32 bytes.
  const std::vector<uint8_t> raw(reinterpret_cast<const uint8_t*>(clears), reinterpret_cast<const uint8_t*>(clears) + 32);
  EXPECT_EQ(Trailing(pass[1]), raw);

  VkClearAttachment clear{};
  clear.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
  // The value was written as depth and stencil while the aspect names colour. The record is
  // expected to show the same bytes in every view, whichever aspect is given.
  clear.clearValue = clears[1];
  const VkClearRect rect{{{1, 2}, {3, 4}}, 0, 1};
  const std::vector<Token> cleared = GroupOf([&] { trvCmdClearAttachments(CommandBuffer(), 1, &clear, 1, &rect); });
  ExpectGroup(cleared, {{0x0B05007A, 72, 72}, {0x0B03005C, 96, 96}, {0x0B030007, 56, 56}});
  if (cleared.size() != 3) return;
  uint8_t bytes[16];
  memcpy(bytes, &clear.clearValue, sizeof(bytes));
  // VkClearAttachment's clear value at 16: a VkClearColorValue record at 8 with three 16-byte views,
  // then a VkClearDepthStencilValue record at 64 of the first 8 bytes.
  for (size_t view : {4u, 20u, 36u}) {
    // The three views start at 28, 44 and 60 in the payload, so the last one ends at 76.
    const size_t at = 16 + 8 + view;
    EXPECT_EQ(std::vector<uint8_t>(cleared[1].payload.begin() + at, cleared[1].payload.begin() + at + 16),
              std::vector<uint8_t>(bytes, bytes + 16))
        << "view at " << view;
  }
  // The nested sizes have to add up: the clear value starts at 16 and takes 80 bytes, up to the
  // record's end at 96. Inside it the colour record runs from 24 to 80 (56 bytes) and the
  // depth/stencil record from 80 to 96. The 7 at 88 is the stencil value.
  ExpectWords(cleared[1], {{16, 80, 4}, {24, 56, 4}, {80, 16, 4}, {88, 7, 4}});
}

// A begin info's inheritance info is read only for a secondary command buffer; a primary buffer's may
// dangle, and its pointer value still goes out.
TEST_F(CapturedStateRecords, InheritanceInfoIsFollowedOnlyForSecondaryBuffers) {
  struct Case {
    const char* name;
    VkCommandBufferLevel level;
    const VkCommandBufferInheritanceInfo* inheritance;
    std::vector<Expected> group;
  };
  VkCommandBufferInheritanceInfo inheritance{};
  inheritance.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
  inheritance.subpass = 2;
  const auto* dangling = Dangling<const VkCommandBufferInheritanceInfo>(0x20);
  // The order matters. The primary case runs second on the same handle, so a secondary mark left
  // over from the first case would make the layer follow the dangling pointer.
  const Case cases[] = {
      {"secondary", VK_COMMAND_BUFFER_LEVEL_SECONDARY, &inheritance,
       {{0x0B05005B, 56, 56}, {0x0B030057, 24, 24}, {0x0B030056, 48, 48}}},
      // The same handle allocated again as a primary buffer.
      {"primary", VK_COMMAND_BUFFER_LEVEL_PRIMARY, dangling, {{0x0B05005B, 56, 56}, {0x0B030057, 24, 24}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VkCommandBufferAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocate.level = c.level;
    allocate.commandBufferCount = 1;
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    // Called outside GroupOf, so its records are still unread when the group for the begin call is
    // collected.
    ASSERT_EQ(trvAllocateCommandBuffers(Device(), &allocate, &buffer), VK_SUCCESS);
    ASSERT_EQ(buffer, CommandBuffer());
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.pInheritanceInfo = c.inheritance;
    const std::vector<Token> group = GroupOf([&] { trvBeginCommandBuffer(buffer, &begin); });
    // The allocation's own record and its allocate-info record come first.
    ASSERT_GE(group.size(), 2u);
    EXPECT_EQ(group[0].header.id, 0x0B050059u);
    EXPECT_EQ(group[1].header.id, 0x0B030055u);
    ExpectGroup(std::vector<Token>(group.begin() + 2, group.end()), c.group);
    if (group.size() < 4) continue;
    // Element 3 is the begin info's record, after the allocation's two and the begin call's own.
    // Its word at 16 must equal the pointer in both cases, 0x20 for the primary buffer.
    ExpectWords(group[3], {{16, W(c.inheritance)}});
  }
}

// A freed secondary buffer is forgotten: its handle may come back from a path the layer never sees as a
// level (a pool reset and a new allocation elsewhere), and its begin info is then a primary's.
TEST_F(CapturedStateRecords, FreedSecondaryBuffersAreForgotten) {
  VkCommandBufferAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  allocate.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
  allocate.commandBufferCount = 1;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  ASSERT_EQ(trvAllocateCommandBuffers(Device(), &allocate, &buffer), VK_SUCCESS);
  // Shows that the mark was set in the first place; without this the check after the free would
  // also pass if the level had not been recorded.
  EXPECT_TRUE(TglCommandBufferContext(buffer).secondaryCommandBuffer);
  trvFreeCommandBuffers(Device(), VK_NULL_HANDLE, 1, &buffer);
  EXPECT_FALSE(TglCommandBufferContext(buffer).secondaryCommandBuffer);
}

// A sender called directly: the features block is always there, zeros without features.
TEST_F(CapturedStateRecords, DeviceCreateInfoCarriesNamesThenTheFeatures) {
  VkPhysicalDeviceFeatures features{};
  features.geometryShader = VK_TRUE;
  const char* layers[] = {"Fives"};
  const float priorities[2] = {1.0f, 0.5f};
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueCount = 2;
  queue.pQueuePriorities = priorities;
  VkDeviceCreateInfo bare{};
  bare.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  VkDeviceCreateInfo full = bare;
  full.queueCreateInfoCount = 1;
  full.pQueueCreateInfos = &queue;
  full.enabledLayerCount = 1;
  full.ppEnabledLayerNames = layers;
  full.pEnabledFeatures = &features;

  // No wrapper is involved, so the group holds no call record and starts with the state record
  // itself. The process id is passed by hand and has to match what ExpectGroup looks for in the
  // header.
  const std::vector<Token> none = GroupOf([&] { TglSendStateToken(bare, getpid()); });
  ExpectGroup(none, {{0x0B030011, 40, 40 + 220}});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(Trailing(none[0]), std::vector<uint8_t>(220, 0));

  const std::vector<Token> named = GroupOf([&] { TglSendStateToken(full, getpid()); });
  // The layer name takes 6 bytes and the features 220; together 226, padded to 228. The queue's
  // child record carries its two priorities as 8 bytes.
  ExpectGroup(named, {{0x0B030011, 40, 40 + 228}, {0x0B030010, 32, 32 + 8}});
  if (named.size() != 2) return;
  std::vector<uint8_t> expected = Bytes(std::string("Fives\0", 6));
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&features);
  // The features follow the name's NUL directly, at offset 6, with no padding between them. A
  // reader must copy the block out rather than access it in place as aligned 32-bit values.
  expected.insert(expected.end(), raw, raw + sizeof(features));
  expected.resize(228, 0);
  EXPECT_EQ(Trailing(named[0]), expected);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(priorities);
  EXPECT_EQ(Trailing(named[1]), std::vector<uint8_t>(p, p + 8));
}

}  // namespace
}  // namespace lumagrid::testing

/*
 * Builds an offscreen Vulkan scene, keeps its handles in members, and records and submits work
 * against it. Create sets the loader's environment first, then makes the instance, device, images,
 * render pass, framebuffer, pipelines, buffer and command pool, in an order where later steps use
 * handles from earlier ones. A step that goes wrong leaves its name in error_ through Fail and
 * ends Create with false; nothing is rolled back there, because the destructor accepts a
 * half-built scene. RecordPass needs a command buffer that is already recording, and Submit hands
 * the finished one to the queue. The two C functions at the end are hooks for the sanitizer
 * runtimes.
 */
#include "tests/emulator/MiniScene.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "scene.frag.spv.h"
#include "scene.vert.spv.h"

namespace lumagrid::emulator::test {

// Tears down whatever Create managed to build. Vulkan's destroy and free calls ignore null
// handles, so members that were never filled need no test of their own; only the device, messenger
// and instance are checked, because the calls around them need a live parent.
MiniScene::~MiniScene() {
  if (device) {
    // Submitted work may still be using the objects below, and destroying them while the queue
    // runs is invalid, so this wait has to come first.
    vkDeviceWaitIdle(device);
    for (VkFence f : fences_) vkDestroyFence(device, f, nullptr);
    // Destroying the pool also frees the command buffers taken from it, which is why Allocate
    // keeps no list of them.
    if (commandPool) vkDestroyCommandPool(device, commandPool, nullptr);
    for (VkPipeline p : pipelines_) vkDestroyPipeline(device, p, nullptr);
    vkDestroyPipelineLayout(device, layout_, nullptr);
    vkDestroyShaderModule(device, vertex_, nullptr);
    vkDestroyShaderModule(device, fragment_, nullptr);
    vkDestroyFramebuffer(device, framebuffer, nullptr);
    vkDestroyRenderPass(device, renderPass, nullptr);
    vkDestroyImageView(device, colorView_, nullptr);
    vkDestroyImageView(device, depthView_, nullptr);
    // Views went before their images, and the images and the buffer go before the memory bound to
    // them.
    vkDestroyImage(device, colorImage_, nullptr);
    vkDestroyImage(device, depthImage_, nullptr);
    vkDestroyBuffer(device, buffer_, nullptr);
    vkFreeMemory(device, colorMemory_, nullptr);
    vkFreeMemory(device, depthMemory_, nullptr);
    vkFreeMemory(device, bufferMemory_, nullptr);
    vkDestroyDevice(device, nullptr);
  }
  // The messenger goes after the device, so that messages about the device's own teardown still
  // reach OnValidation, and before the instance that owns it.
  if (messenger_) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    destroy(instance, messenger_, nullptr);
  }
  if (instance) vkDestroyInstance(instance, nullptr);
}

namespace {

// Mesa's CPU driver keeps a few process-wide allocations that it never frees. The loader unloads it
// with the last instance, which leaves LeakSanitizer unable to name it at exit; kept loaded, its
// allocations can be told apart from ours by the suppression below.
void KeepDriverLoaded() {
  // The static initializer runs once per process, however many scenes are created. RTLD_NODELETE
  // keeps the library mapped even when the loader later closes its own handle. A failed dlopen is
  // not reported here.
  static void* driver = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
  (void)driver;
}

// Receives the warnings and errors chosen in Create. The user pointer is the scene's
// validationMessages_, so the scene must not move or die while the messenger exists; the class is
// not copyable and its destructor removes the messenger first.
VKAPI_ATTR VkBool32 VKAPI_CALL OnValidation(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                            VkDebugUtilsMessageTypeFlagsEXT,
                                            const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  ++*static_cast<uint32_t*>(user);
  fprintf(stderr, "validation: %s\n", data && data->pMessage ? data->pMessage : "");
  // VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would make it fail.
  return VK_FALSE;
}

}  // namespace

// Returns false in every case, so that a failing step can store its reason and leave in one
// statement: return Fail("...").
bool MiniScene::Fail(const std::string& what) {
  error_ = what;
  return false;
}

// Picks a memory type for an allocation. Bit i of the argument says whether type i suits the
// resource, as the requirements' memoryTypeBits does. Host-visible types win: with bits 0b110,
// type 1 not host-visible and type 2 host-visible, the first loop skips 0 and 1 and returns 2.
uint32_t MiniScene::MemoryType(uint32_t bits) {
  VkPhysicalDeviceMemoryProperties props;
  vkGetPhysicalDeviceMemoryProperties(physicalDevice, &props);
  for (uint32_t i = 0; i < props.memoryTypeCount; ++i) {
    if ((bits & (1u << i)) &&
        (props.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) {
      return i;
    }
  }
  // With no host-visible match, the lowest permitted type is taken. Nothing in the scene maps its
  // memory, so visibility is a preference and not a requirement.
  for (uint32_t i = 0; i < props.memoryTypeCount; ++i) {
    if (bits & (1u << i)) return i;
  }
  return 0;
}

// Makes an image of the scene's size with its own memory and a view. The handles are written
// straight through the caller's pointers, which are members, so when a later step fails the
// destructor still finds and releases the earlier ones.
bool MiniScene::CreateImage(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect, VkImage* image,
                            VkDeviceMemory* memory, VkImageView* view) {
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {kSceneWidth, kSceneHeight, 1};
  info.mipLevels = info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  if (vkCreateImage(device, &info, nullptr, image) != VK_SUCCESS) return Fail("vkCreateImage");
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(device, *image, &req);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  // The requirements can be asked for only once the image exists, and the memory must be bound
  // before the view is created.
  alloc.memoryTypeIndex = MemoryType(req.memoryTypeBits);
  if (vkAllocateMemory(device, &alloc, nullptr, memory) != VK_SUCCESS) return Fail("vkAllocateMemory");
  vkBindImageMemory(device, *image, *memory, 0);
  VkImageViewCreateInfo v{};
  v.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  v.image = *image;
  v.viewType = VK_IMAGE_VIEW_TYPE_2D;
  v.format = format;
  // One mip level and one array layer, both starting at 0, which is all the image has. The aspect
  // must fit the format: colour for the colour image, depth for the depth image.
  v.subresourceRange = {aspect, 0, 1, 0, 1};
  if (vkCreateImageView(device, &v, nullptr, view) != VK_SUCCESS) return Fail("vkCreateImageView");
  return true;
}

// Creates the shader modules, an empty layout and one pipeline for each subpass. It needs
// renderPass to exist, since a pipeline is built for a given subpass of a compatible render pass.
bool MiniScene::CreatePipelines() {
  VkShaderModuleCreateInfo sm{};
  sm.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // codeSize counts bytes while pCode points to 32-bit words, so sizeof of the whole array is the
  // right measure.
  sm.codeSize = sizeof(k_scene_vert);
  sm.pCode = k_scene_vert;
  if (vkCreateShaderModule(device, &sm, nullptr, &vertex_) != VK_SUCCESS) return Fail("vertex shader");
  sm.codeSize = sizeof(k_scene_frag);
  sm.pCode = k_scene_frag;
  if (vkCreateShaderModule(device, &sm, nullptr, &fragment_) != VK_SUCCESS) return Fail("fragment shader");
  VkPipelineLayoutCreateInfo pl{};
  pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  if (vkCreatePipelineLayout(device, &pl, nullptr, &layout_) != VK_SUCCESS) return Fail("pipeline layout");

  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, vertex_,
               "main", nullptr};
  stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT,
               fragment_, "main", nullptr};
  // No bindings or attributes are declared, so the draws run without any vertex buffer being
  // bound.
  VkPipelineVertexInputStateCreateInfo vertexInput{};
  vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  // Viewport and scissor are baked into the pipelines, as no dynamic state is declared. RecordPass
  // therefore sets neither, and both must match the framebuffer's size.
  VkViewport viewport{0, 0, float(kSceneWidth), float(kSceneHeight), 0, 1};
  VkRect2D scissor{{0, 0}, {kSceneWidth, kSceneHeight}};
  VkPipelineViewportStateCreateInfo vp{};
  vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  vp.viewportCount = vp.scissorCount = 1;
  vp.pViewports = &viewport;
  vp.pScissors = &scissor;
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.lineWidth = 1;
  VkPipelineMultisampleStateCreateInfo ms{};
  ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineDepthStencilStateCreateInfo ds{};
  ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  ds.depthTestEnable = ds.depthWriteEnable = VK_TRUE;
  ds.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
  VkPipelineColorBlendAttachmentState blendAttachment{};
  // Enables the four channels R, G, B and A. The struct is zeroed, and a mask of 0 would discard
  // every colour write.
  blendAttachment.colorWriteMask = 0xF;
  VkPipelineColorBlendStateCreateInfo blend{};
  blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blend.attachmentCount = 1;
  blend.pAttachments = &blendAttachment;
  for (uint32_t subpass = 0; subpass < 2; ++subpass) {
    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &vp;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &ms;
    // Subpass 1 has no depth attachment, so it needs no depth state; subpass 0 has one and must
    // supply it.
    info.pDepthStencilState = subpass == 0 ? &ds : nullptr;
    info.pColorBlendState = &blend;
    info.layout = layout_;
    info.renderPass = renderPass;
    info.subpass = subpass;
    if (vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipelines_[subpass]) != VK_SUCCESS) {
      return Fail("vkCreateGraphicsPipelines");
    }
  }
  return true;
}

bool MiniScene::Create(const std::vector<const char*>& layers) {
  KeepDriverLoaded();
  // The loader reads these variables when the instance is created, so they must be set before that
  // call. The last argument, 1, replaces values inherited from the shell, and the settings stay in
  // the process afterwards.
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
  setenv("NODEVICE_SELECT", "1", 1);
  setenv("VK_LAYER_PATH", LUMAGRID_TEST_LAYER_PATH ":/usr/share/vulkan/explicit_layer.d", 1);
  bool validation = false;
  // Only this exact layer name switches on the debug extension and the messenger; other layers are
  // enabled without them.
  for (const char* layer : layers) validation |= std::string(layer) == "VK_LAYER_KHRONOS_validation";
  const char* debugUtils = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;

  VkApplicationInfo app{};

  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "emulator-test";
  app.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo ici{};
  ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  ici.pApplicationInfo = &app;
  ici.enabledLayerCount = static_cast<uint32_t>(layers.size());
  ici.ppEnabledLayerNames = layers.data();
  ici.enabledExtensionCount = validation ? 1 : 0;
  // Ignored while the count above is 0, so the pointer can be set in both cases.
  ici.ppEnabledExtensionNames = &debugUtils;
  if (vkCreateInstance(&ici, nullptr, &instance) != VK_SUCCESS) return Fail("vkCreateInstance");
  if (validation) {
    VkDebugUtilsMessengerCreateInfoEXT mi{};
    mi.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    mi.pfnUserCallback = OnValidation;
    mi.pUserData = &validationMessages_;
    // Extension functions are not part of the core entry points, so this one is looked up through
    // the instance; the destructor fetches its counterpart the same way.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
    if (!create || create(instance, &mi, nullptr, &messenger_) != VK_SUCCESS) return Fail("debug messenger");
  }
  // Room for one device only. With several present the call fills in the first and returns
  // VK_INCOMPLETE, which is therefore accepted below; success with a count of 0 is a failure.
  uint32_t count = 1;
  VkResult r = vkEnumeratePhysicalDevices(instance, &count, &physicalDevice);
  if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || count == 0) return Fail("no physical device");

  float priority = 1;
  VkDeviceQueueCreateInfo qi{};
  qi.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  // Family 0 is used without a query, and the command pool must name the same family for its
  // buffers to be submitted to this queue.
  qi.queueFamilyIndex = 0;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  VkDeviceCreateInfo dci{};
  dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qi;
  if (vkCreateDevice(physicalDevice, &dci, nullptr, &device) != VK_SUCCESS) return Fail("vkCreateDevice");
  vkGetDeviceQueue(device, 0, 0, &queue);

  if (!CreateImage(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                   &colorImage_, &colorMemory_, &colorView_) ||
      !CreateImage(VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_IMAGE_ASPECT_DEPTH_BIT,
                   &depthImage_, &depthMemory_, &depthView_)) {
    return false;
  }

  VkAttachmentDescription attachments[2]{};
  attachments[0].format = VK_FORMAT_R8G8B8A8_UNORM;
  attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
  attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  attachments[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  // Depth starts as a copy of the colour description, keeping one sample, the clear on load and
  // the undefined initial layout. Its contents are dropped at the end, as nothing reads them after
  // subpass 0.
  attachments[1] = attachments[0];
  attachments[1].format = VK_FORMAT_D32_SFLOAT;
  attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpasses[2]{};
  subpasses[0].pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpasses[0].colorAttachmentCount = 1;
  subpasses[0].pColorAttachments = &color;
  subpasses[0].pDepthStencilAttachment = &depth;
  // The copy shares the pointer to the colour reference, so both subpasses draw into attachment 0.
  // The references must stay alive until vkCreateRenderPass returns.
  subpasses[1] = subpasses[0];
  subpasses[1].pDepthStencilAttachment = nullptr;
  VkSubpassDependency dependency{};
  // Both subpasses write the same colour image, so the writes of subpass 0 must be finished and
  // available before subpass 1 writes. By region, this is needed only for matching pixels, not for
  // the whole frame.
  dependency.srcSubpass = 0;
  dependency.dstSubpass = 1;
  dependency.srcStageMask = dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.srcAccessMask = dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  dependency.dependencyFlags = VK_DEPENDENCY_BY_REGION_BIT;
  VkRenderPassCreateInfo rp{};
  rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  rp.attachmentCount = 2;
  rp.pAttachments = attachments;
  rp.subpassCount = 2;
  rp.pSubpasses = subpasses;
  rp.dependencyCount = 1;
  rp.pDependencies = &dependency;
  if (vkCreateRenderPass(device, &rp, nullptr, &renderPass) != VK_SUCCESS) return Fail("vkCreateRenderPass");

  // The order must follow the render pass's attachments: index 0 is colour, index 1 is depth.
  VkImageView views[2] = {colorView_, depthView_};
  VkFramebufferCreateInfo fb{};
  fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fb.renderPass = renderPass;
  fb.attachmentCount = 2;
  fb.pAttachments = views;
  fb.width = kSceneWidth;
  fb.height = kSceneHeight;
  fb.layers = 1;
  if (vkCreateFramebuffer(device, &fb, nullptr, &framebuffer) != VK_SUCCESS) return Fail("vkCreateFramebuffer");
  if (!CreatePipelines()) return false;

  VkBufferCreateInfo bi{};

  bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bi.size = 4096;
  // vkCmdFillBuffer in RecordPass requires this usage.
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (vkCreateBuffer(device, &bi, nullptr, &buffer_) != VK_SUCCESS) return Fail("vkCreateBuffer");
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(device, buffer_, &req);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = MemoryType(req.memoryTypeBits);
  if (vkAllocateMemory(device, &alloc, nullptr, &bufferMemory_) != VK_SUCCESS) return Fail("buffer memory");
  vkBindBufferMemory(device, buffer_, bufferMemory_, 0);

  VkCommandPoolCreateInfo pool{};

  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Lets a single command buffer be reset, or begun again, without resetting the whole pool.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = 0;
  if (vkCreateCommandPool(device, &pool, nullptr, &commandPool) != VK_SUCCESS) return Fail("vkCreateCommandPool");
  return true;
}

// Hands out one command buffer in the initial state; the caller begins and ends it. It belongs to
// commandPool and is invalid once the scene is destroyed. The result stays null if allocation
// fails.
VkCommandBuffer MiniScene::Allocate(VkCommandBufferLevel level) {
  VkCommandBufferAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  info.commandPool = commandPool;
  info.level = level;
  info.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  vkAllocateCommandBuffers(device, &info, &cb);
  return cb;
}

// Records into a buffer that the caller has begun and will end. Both variants issue the same work
// and differ only in the commands that begin, advance and end the pass.
void MiniScene::RecordPass(VkCommandBuffer cb, uint32_t draws, bool pass2) {
  VkClearValue clears[2]{};
  // Clear values are matched by attachment index. Colour is cleared to zeros, and depth to 1.0,
  // the far end, so that the less-or-equal test passes for the first fragment at each pixel.
  clears[1].depthStencil = {1.0f, 0};
  VkRenderPassBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  begin.renderPass = renderPass;
  begin.framebuffer = framebuffer;
  begin.renderArea = {{0, 0}, {kSceneWidth, kSceneHeight}};
  begin.clearValueCount = 2;
  begin.pClearValues = clears;
  VkSubpassBeginInfo subpassBegin{};
  subpassBegin.sType = VK_STRUCTURE_TYPE_SUBPASS_BEGIN_INFO;
  subpassBegin.contents = VK_SUBPASS_CONTENTS_INLINE;
  VkSubpassEndInfo subpassEnd{};
  subpassEnd.sType = VK_STRUCTURE_TYPE_SUBPASS_END_INFO;
  if (pass2) {
    vkCmdBeginRenderPass2(cb, &begin, &subpassBegin);
  } else {
    vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
  }
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines_[0]);
  // With draws = 3 the instance counts are 1, 1 and 2. With draws = 1 the only draw has two
  // instances, and with 0 the loop records nothing while the rest of the pass stays the same.
  for (uint32_t i = 0; i < draws; ++i) vkCmdDraw(cb, 3, i + 1 == draws ? 2 : 1, 0, 0);
  VkClearAttachment clear{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
  // The rectangle has to lie within the render area; 8x8 at the origin fits in 64x48.
  VkClearRect rect{{{0, 0}, {8, 8}}, 0, 1};
  vkCmdClearAttachments(cb, 1, &clear, 1, &rect);
  if (pass2) {
    vkCmdNextSubpass2(cb, &subpassBegin, &subpassEnd);
  } else {
    vkCmdNextSubpass(cb, VK_SUBPASS_CONTENTS_INLINE);
  }
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines_[1]);
  vkCmdDraw(cb, 3, 1, 0, 0);
  if (pass2) {
    vkCmdEndRenderPass2(cb, &subpassEnd);
  } else {
    vkCmdEndRenderPass(cb);
  }
  // A fill is not allowed inside a render pass, so it comes after the end command.
  vkCmdFillBuffer(cb, buffer_, 0, VK_WHOLE_SIZE, 0x5a5a5a5au);
}

// Returns as soon as the queue has taken the work, without waiting for it to finish. To learn of
// completion, pass a fence and wait on it.
VkResult MiniScene::Submit(VkCommandBuffer cb, VkFence fence) {
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  // A null command buffer gives an empty submission, which still signals the fence.
  submit.commandBufferCount = cb ? 1 : 0;
  submit.pCommandBuffers = &cb;
  return vkQueueSubmit(queue, 1, &submit, fence);
}

// Creates an unsignalled fence that the scene owns: it is destroyed with the scene, so callers
// must not destroy it themselves.
VkFence MiniScene::CreateFence() {
  VkFenceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkFence fence = VK_NULL_HANDLE;
  vkCreateFence(device, &info, nullptr, &fence);
  fences_.push_back(fence);
  return fence;
}

}  // namespace lumagrid::emulator::test

// The same driver's own threads race among themselves as ThreadSanitizer sees them (it is not built
// for it); those reports are not about the emulator.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libvulkan_lvp.so\n";
}

// The runtime finds this hook by its name, hence the C linkage, the default visibility and the
// attribute that keeps an otherwise uncalled function in the binary.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "race:libvulkan_lvp.so\n";
}

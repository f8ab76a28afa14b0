// lumagrid_sample [frames]: renders `frames` frames (default 10) offscreen and runs one compute dispatch
// per frame on whatever Vulkan driver is present, the way a real application does: two frames in
// flight, command buffers and fences reset and reused, a render pass with colour and depth and several
// draws. Exits 0 when every call succeeded, the compute results are right and, where the validation
// layer is loaded, it reported no warning or error.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fill.comp.spv.h"
#include "triangle.frag.spv.h"
#include "triangle.vert.spv.h"

namespace {

constexpr uint32_t kWidth = 128;
constexpr uint32_t kHeight = 128;
// Sizes slots_ and the command-buffer allocation. The colour image, depth image and compute buffer
// exist once and are shared by the slots, so raising this value adds no copies of them; barriers
// and the render pass dependency order their use.
constexpr uint32_t kFramesInFlight = 2;
// RenderFrame spaces the draws 0.4 apart from x = -0.6, so four draws end at 0.6 and a fifth would
// be centred at 1.0, the edge of clip space.
constexpr uint32_t kDrawsPerFrame = 4;
// Number of 32-bit values in the storage buffer. Keep it a multiple of 64, because the dispatch
// divides it by 64 with integer division.
constexpr uint32_t kComputeValues = 256;
constexpr uint32_t kComputeMultiplier = 3;

// Evaluates the call once and makes the enclosing function return false on any result but
// VK_SUCCESS, so it fits only functions returning bool. Positive codes such as VK_INCOMPLETE count
// as failures too. The trailing underscore in result_ matters: callers pass a variable named
// result, which a local of the same name would shadow and initialise from itself.
#define CHECK_VK(call)                                                        \
  do {                                                                        \
    const VkResult result_ = (call);                                          \
    if (result_ != VK_SUCCESS) {                                              \
      fprintf(stderr, "lumagrid_sample: %s failed: %d\n", #call, result_);    \
      return false;                                                           \
    }                                                                         \
  } while (0)

// A Vulkan structure with every member zero but its type.
template <typename T>
T Make(VkStructureType type) {
  // Value initialisation leaves pNext null and the counts at 0, so callers fill in just the fields
  // they need.
  T value{};
  value.sType = type;
  return value;
}

// Counts warnings and errors over the whole life of the instance, including those raised during
// teardown; main reads it after the Sample is gone and turns a nonzero count into exit code 1.
uint32_t g_validationMessages = 0;

// Severity bits grow with seriousness, so one comparison admits warnings and errors and drops info
// and verbose messages. The return value must stay VK_FALSE, since VK_TRUE asks the layer to abort
// the Vulkan call that triggered the message.
VKAPI_ATTR VkBool32 VKAPI_CALL OnDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
    ++g_validationMessages;
    fprintf(stderr, "lumagrid_sample: validation: %s\n", data != nullptr ? data->pMessage : "");
  }
  return VK_FALSE;
}

// Per-draw vertex-stage push constants, copied byte for byte, so field order and sizes are a
// contract with the vertex shader: offset at byte 0, scale at 8, depth at 12. The 16 bytes fit
// well inside the 128 that every Vulkan device guarantees.
struct PushPlacement {
  float offset[2];
  float scale;
  float depth;
};

// Compute-stage push constants, 8 bytes in this order. CheckComputeResult expects element i to
// hold i * multiplier + frame, so the frame number in the buffer reveals which dispatch wrote
// last.
struct PushCompute {
  uint32_t multiplier;
  uint32_t frame;
};

// What one frame in flight needs for itself. The fence tells when the GPU has finished with
// commandBuffer; until then the buffer may be neither reset nor recorded again. The command buffer
// belongs to the pool, while Destroy releases the fence separately.
struct FrameSlot {
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
};

// Owns every Vulkan object of the program. The Create steps store handles straight into members as
// soon as they exist, so when a step fails halfway the destructor can still release what was made.
// Run is meant to be called once per object, because a second call would overwrite live handles.
class Sample {
 public:
  ~Sample() { Destroy(); }

  bool Run(uint32_t frames) {
    // The order follows the dependencies: PickDevice finds the queue family and depth format,
    // CreateTargets needs that format, the framebuffer needs both image views, and the graphics
    // pipeline needs the render pass. The || chain stops at the first step that fails, which has
    // already printed its reason in most cases.
    if (!CreateInstance() || !PickDevice() || !CreateDevice() || !CreateTargets() || !CreateRenderPass() ||
        !CreateGraphicsPipeline() || !CreateCompute() || !CreateFrameSlots()) {
      return false;
    }
    for (uint32_t frame = 0; frame < frames; ++frame) {
      if (!RenderFrame(frame)) return false;
    }
    // Waits for the frames still in flight. Without it the GPU could still be writing the compute
    // buffer when CheckComputeResult maps and reads it.
    CHECK_VK(vkDeviceWaitIdle(device_));
    // With zero frames no dispatch has filled the buffer, so there is nothing to compare; the test
    // also keeps frames - 1 from wrapping around.
    return frames == 0 || CheckComputeResult(frames - 1);
  }

 private:
  // Creates a Vulkan 1.0 instance and, where VK_EXT_debug_utils is offered, a messenger that feeds
  // OnDebugMessage. No layer is requested here, so validation runs only if something outside the
  // program enables it. The messenger comes after the instance, so messages raised by
  // vkCreateInstance itself do not reach it.
  bool CreateInstance() {
    uint32_t count = 0;
    // Usual two-call pattern: the first call gets the count, the second fills an array of that
    // size.
    CHECK_VK(vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr));
    std::vector<VkExtensionProperties> extensions(count);
    CHECK_VK(vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data()));
    for (const VkExtensionProperties& e : extensions) {
      if (strcmp(e.extensionName, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0) debugUtils_ = true;
    }
    auto app = Make<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "lumagrid_sample";
    app.apiVersion = VK_API_VERSION_1_0;
    const char* debugExtension = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
    auto info = Make<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = debugUtils_ ? 1 : 0;
    // The pointer is set even when the count is 0; Vulkan then ignores it.
    info.ppEnabledExtensionNames = &debugExtension;
    CHECK_VK(vkCreateInstance(&info, nullptr, &instance_));
    if (!debugUtils_) return true;
    // Extension functions are looked up at run time through the instance. If the lookup gives
    // null, the sample carries on without a messenger instead of failing.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance_, "vkCreateDebugUtilsMessengerEXT"));
    if (create == nullptr) return true;
    auto messenger = Make<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    messenger.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger.pfnUserCallback = &OnDebugMessage;
    CHECK_VK(create(instance_, &messenger, nullptr, &messenger_));
    return true;
  }

  // Takes the first device that has a queue family able to do both graphics and compute, because
  // RenderFrame records a dispatch and a render pass into one command buffer for a single queue.
  // The outcome of PickDepthFormat for that device is final; later candidates are not tried.
  bool PickDevice() {
    uint32_t count = 0;
    CHECK_VK(vkEnumeratePhysicalDevices(instance_, &count, nullptr));
    if (count == 0) {
      fprintf(stderr, "lumagrid_sample: no Vulkan device\n");
      return false;
    }
    std::vector<VkPhysicalDevice> devices(count);
    CHECK_VK(vkEnumeratePhysicalDevices(instance_, &count, devices.data()));
    for (VkPhysicalDevice candidate : devices) {
      uint32_t families = 0;
      vkGetPhysicalDeviceQueueFamilyProperties(candidate, &families, nullptr);
      std::vector<VkQueueFamilyProperties> properties(families);
      vkGetPhysicalDeviceQueueFamilyProperties(candidate, &families, properties.data());
      for (uint32_t i = 0; i < families; ++i) {
        const VkQueueFlags wanted = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
        // Comparing with the whole mask requires both bits; a plain nonzero test would also accept
        // a compute-only family.
        if ((properties[i].queueFlags & wanted) == wanted) {
          physicalDevice_ = candidate;
          queueFamily_ = i;
          // Cached once here, as AllocateMemory searches these memory types for every image and
          // buffer.
          vkGetPhysicalDeviceMemoryProperties(physicalDevice_, &memory_);
          return PickDepthFormat();
        }
      }
    }
    fprintf(stderr, "lumagrid_sample: no queue family with graphics and compute\n");
    return false;
  }

  bool PickDepthFormat() {
    // Tried in order of preference. D16_UNORM comes last as the fallback, since Vulkan requires it
    // to be usable as an optimally tiled depth attachment.
    for (VkFormat format : {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D16_UNORM}) {
      VkFormatProperties properties;
      vkGetPhysicalDeviceFormatProperties(physicalDevice_, format, &properties);
      if (properties.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) {
        depthFormat_ = format;
        return true;
      }
    }
    fprintf(stderr, "lumagrid_sample: no depth format\n");
    return false;
  }

  // Creates the device with one queue and no extensions or optional features, so the pipelines
  // must keep to what core Vulkan 1.0 grants without them.
  bool CreateDevice() {
    // Must outlive vkCreateDevice, which reads it through pQueuePriorities.
    const float priority = 1.0f;
    auto queue = Make<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queue.queueFamilyIndex = queueFamily_;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    auto info = Make<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    CHECK_VK(vkCreateDevice(physicalDevice_, &info, nullptr, &device_));
    vkGetDeviceQueue(device_, queueFamily_, 0, &queue_);
    return queue_ != VK_NULL_HANDLE;
  }

  // Picks the first memory type that the resource allows and that has all the wanted flags. Bit i
  // of memoryTypeBits stands for type i: with bits 0b110, type 0 is skipped and types 1 and 2 are
  // tested for the flags. Each resource gets an allocation of its own, which is why callers can
  // bind at offset 0 without working out any alignment.
  bool AllocateMemory(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags flags, VkDeviceMemory* memory) {
    for (uint32_t i = 0; i < memory_.memoryTypeCount; ++i) {
      if ((requirements.memoryTypeBits & (1u << i)) && (memory_.memoryTypes[i].propertyFlags & flags) == flags) {
        auto info = Make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        info.allocationSize = requirements.size;
        info.memoryTypeIndex = i;
        CHECK_VK(vkAllocateMemory(device_, &info, nullptr, memory));
        return true;
      }
    }
    fprintf(stderr, "lumagrid_sample: no memory type for flags 0x%x\n", flags);
    return false;
  }

  // Makes an image of the fixed target size with its own memory and a view. Memory has to be bound
  // before the view is created. The three outputs are written one after another, so on failure the
  // earlier ones already hold live handles, which Destroy releases through the members they point
  // to.
  bool CreateImage(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect, VkImage* image,
                   VkDeviceMemory* memory, VkImageView* view) {
    auto info = Make<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {kWidth, kHeight, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    CHECK_VK(vkCreateImage(device_, &info, nullptr, image));
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device_, *image, &requirements);
    if (!AllocateMemory(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, memory)) return false;
    CHECK_VK(vkBindImageMemory(device_, *image, *memory, 0));
    auto viewInfo = Make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    viewInfo.image = *image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = format;
    // The numbers select mip levels from 0, one level, and array layers from 0, one layer.
    viewInfo.subresourceRange = {aspect, 0, 1, 0, 1};
    CHECK_VK(vkCreateImageView(device_, &viewInfo, nullptr, view));
    return true;
  }

  // Colour carries the transfer-source usage because the render pass leaves it in
  // TRANSFER_SRC_OPTIMAL, a layout that requires that usage. Depth uses the format from
  // PickDepthFormat and a depth-only view, even when the format also has stencil bits.
  bool CreateTargets() {
    return CreateImage(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                       VK_IMAGE_ASPECT_COLOR_BIT, &colour_, &colourMemory_, &colourView_) &&
           CreateImage(depthFormat_, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_IMAGE_ASPECT_DEPTH_BIT, &depth_,
                       &depthMemory_, &depthView_);
  }

  // Builds the render pass and the one framebuffer used by every frame. Attachment 0 is colour and
  // 1 is depth; the references, the framebuffer views and the clear values in RenderFrame all rely
  // on that numbering.
  bool CreateRenderPass() {
    VkAttachmentDescription attachments[2] = {};
    attachments[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
    attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // UNDEFINED lets the driver discard the old contents, which suits an attachment that is
    // cleared on load. It also spares the sample a separate layout transition before the first
    // frame.
    attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachments[0].finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    // Depth starts as a copy of the colour description, so it is also cleared and starts from
    // UNDEFINED; the lines below change what differs. Its contents are not stored, as nothing
    // reads them after the pass.
    attachments[1] = attachments[0];
    attachments[1].format = depthFormat_;
    attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    const VkAttachmentReference colourRef{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference depthRef{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colourRef;
    subpass.pDepthStencilAttachment = &depthRef;
    // The previous frame's writes to both attachments finish before this frame's clear.
    VkSubpassDependency dependency{};
    // External as the source covers work submitted earlier to the same queue. Both slots draw into
    // the same two images, so without this dependency frame 1 could clear them while frame 0 is
    // still drawing.
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                              VK_PIPELINE_STAGE_TRANSFER_BIT;
    dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
    dependency.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
    auto info = Make<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    info.attachmentCount = 2;
    info.pAttachments = attachments;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &dependency;
    CHECK_VK(vkCreateRenderPass(device_, &info, nullptr, &renderPass_));

    // The order must match the attachment indices of the render pass: colour at 0, depth at 1.
    const VkImageView views[2] = {colourView_, depthView_};
    auto framebuffer = Make<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    framebuffer.renderPass = renderPass_;
    framebuffer.attachmentCount = 2;
    framebuffer.pAttachments = views;
    framebuffer.width = kWidth;
    framebuffer.height = kHeight;
    framebuffer.layers = 1;
    CHECK_VK(vkCreateFramebuffer(device_, &framebuffer, nullptr, &framebuffer_));
    return true;
  }

  // Wraps SPIR-V words in a module. Vulkan wants codeSize in bytes, not words, and the callers
  // pass sizeof of the whole array. The caller destroys the module once its pipeline has been
  // created.
  bool CreateShader(const uint32_t* code, size_t bytes, VkShaderModule* module) {
    auto info = Make<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    info.codeSize = bytes;
    info.pCode = code;
    CHECK_VK(vkCreateShaderModule(device_, &info, nullptr, module));
    return true;
  }

  // Builds the single pipeline for all draws. Everything is static state, viewport and scissor
  // included, so a change of target size means a new pipeline. Placement comes from push
  // constants, the one input that changes between draws.
  bool CreateGraphicsPipeline() {
    VkShaderModule vertex = VK_NULL_HANDLE;
    VkShaderModule fragment = VK_NULL_HANDLE;
    if (!CreateShader(k_triangle_vert, sizeof(k_triangle_vert), &vertex) ||
        !CreateShader(k_triangle_frag, sizeof(k_triangle_frag), &fragment)) {
      return false;
    }
    const VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(PushPlacement)};
    auto layout = Make<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layout.pushConstantRangeCount = 1;
    layout.pPushConstantRanges = &push;
    CHECK_VK(vkCreatePipelineLayout(device_, &layout, nullptr, &graphicsLayout_));

    VkPipelineShaderStageCreateInfo stages[2] = {Make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
                                                 Make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vertex;
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fragment;
    stages[1].pName = "main";
    // Left empty on purpose: no vertex buffer is bound, so the vertex shader has to produce its
    // three vertices without vertex attributes.
    auto vertexInput = Make<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    auto assembly = Make<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    const VkViewport viewport{0, 0, float(kWidth), float(kHeight), 0, 1};
    const VkRect2D scissor{{0, 0}, {kWidth, kHeight}};
    auto viewportState = Make<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewportState.viewportCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.scissorCount = 1;
    viewportState.pScissors = &scissor;
    auto raster = Make<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // With culling off, triangles show whichever way their vertices wind.
    raster.cullMode = VK_CULL_MODE_NONE;
    // Must be 1.0 even though no lines are drawn, as the wideLines feature is not enabled.
    raster.lineWidth = 1.0f;
    auto multisample = Make<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    auto depth = Make<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    depth.depthTestEnable = VK_TRUE;
    depth.depthWriteEnable = VK_TRUE;
    // Depth is cleared to 1.0, so a fragment must be strictly nearer than that and than anything
    // drawn before it at the same pixel.
    depth.depthCompareOp = VK_COMPARE_OP_LESS;
    VkPipelineColorBlendAttachmentState blendAttachment{};
    // Needed even with blending off: a zero mask would discard every colour write.
    blendAttachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                     VK_COLOR_COMPONENT_A_BIT;
    auto blend = Make<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = 1;
    blend.pAttachments = &blendAttachment;
    auto info = Make<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewportState;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.layout = graphicsLayout_;
    info.renderPass = renderPass_;
    // The result is kept and checked only after both modules are destroyed, so they are released
    // whether or not the pipeline was created. A finished pipeline no longer needs its modules.
    const VkResult result = vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &graphicsPipeline_);
    vkDestroyShaderModule(device_, vertex, nullptr);
    vkDestroyShaderModule(device_, fragment, nullptr);
    CHECK_VK(result);
    return true;
  }

  // Sets up the storage buffer, the descriptor set that points at it and the compute pipeline. The
  // set is written once here and not touched again, so both frames in flight can use it at the
  // same time.
  bool CreateCompute() {
    auto bufferInfo = Make<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bufferInfo.size = kComputeValues * sizeof(uint32_t);
    bufferInfo.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    CHECK_VK(vkCreateBuffer(device_, &bufferInfo, nullptr, &values_));
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device_, values_, &requirements);
    // Host-visible so that CheckComputeResult can map it, and host-coherent so that it needs no
    // vkInvalidateMappedMemoryRanges before reading.
    if (!AllocateMemory(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                        &valuesMemory_)) {
      return false;
    }
    CHECK_VK(vkBindBufferMemory(device_, values_, valuesMemory_, 0));

    const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT,
                                               nullptr};
    auto setLayout = Make<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    setLayout.bindingCount = 1;
    setLayout.pBindings = &binding;
    CHECK_VK(vkCreateDescriptorSetLayout(device_, &setLayout, nullptr, &setLayout_));
    // The pool holds exactly one set with one storage buffer; a second set would need both this
    // count and maxSets raised.
    const VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
    auto pool = Make<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    pool.maxSets = 1;
    pool.poolSizeCount = 1;
    pool.pPoolSizes = &poolSize;
    CHECK_VK(vkCreateDescriptorPool(device_, &pool, nullptr, &descriptorPool_));
    auto allocate = Make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocate.descriptorPool = descriptorPool_;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &setLayout_;
    CHECK_VK(vkAllocateDescriptorSets(device_, &allocate, &set_));
    const VkDescriptorBufferInfo bufferDescriptor{values_, 0, VK_WHOLE_SIZE};
    auto write = Make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = set_;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    write.pBufferInfo = &bufferDescriptor;
    vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);

    const VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(PushCompute)};
    auto layout = Make<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layout.setLayoutCount = 1;
    layout.pSetLayouts = &setLayout_;
    layout.pushConstantRangeCount = 1;
    layout.pPushConstantRanges = &push;
    CHECK_VK(vkCreatePipelineLayout(device_, &layout, nullptr, &computeLayout_));
    VkShaderModule shader = VK_NULL_HANDLE;
    if (!CreateShader(k_fill_comp, sizeof(k_fill_comp), &shader)) return false;
    auto info = Make<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    info.stage = Make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = shader;
    info.stage.pName = "main";
    info.layout = computeLayout_;
    const VkResult result = vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &computePipeline_);
    vkDestroyShaderModule(device_, shader, nullptr);
    CHECK_VK(result);
    return true;
  }

  // Allocates one primary command buffer and one fence per slot from a shared pool. The pool's
  // reset flag is what allows RenderFrame to reset a single command buffer while the other one is
  // still executing.
  bool CreateFrameSlots() {
    auto pool = Make<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = queueFamily_;
    CHECK_VK(vkCreateCommandPool(device_, &pool, nullptr, &commandPool_));
    VkCommandBuffer buffers[kFramesInFlight];
    auto allocate = Make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocate.commandPool = commandPool_;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = kFramesInFlight;
    CHECK_VK(vkAllocateCommandBuffers(device_, &allocate, buffers));
    for (uint32_t i = 0; i < kFramesInFlight; ++i) {
      slots_[i].commandBuffer = buffers[i];
      auto fence = Make<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
      // Created signalled so that the first wait on each slot returns at once. Unsignalled, frame
      // 0 would wait forever for a submission that has not happened.
      fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
      CHECK_VK(vkCreateFence(device_, &fence, nullptr, &slots_[i].fence));
    }
    return true;
  }

  // Records and submits one frame in the slot given by the frame number modulo 2: frames 0 and 2
  // share slot 0, so frame 2 first waits for frame 0 to finish. This wait is what limits the GPU
  // to two frames of backlog.
  bool RenderFrame(uint32_t frame) {
    FrameSlot& slot = slots_[frame % kFramesInFlight];
    CHECK_VK(vkWaitForFences(device_, 1, &slot.fence, VK_TRUE, UINT64_MAX));
    // Reset only after the wait, as vkQueueSubmit needs an unsignalled fence and a fence in use by
    // a pending submission may not be reset.
    CHECK_VK(vkResetFences(device_, 1, &slot.fence));
    CHECK_VK(vkResetCommandBuffer(slot.commandBuffer, 0));
    auto begin = Make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    CHECK_VK(vkBeginCommandBuffer(slot.commandBuffer, &begin));

    // Compute: the buffer is shared by both slots, so order it after the other slot's dispatch.
    auto barrier = Make<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    // Reaches back to earlier submissions on this queue, not just to commands in this buffer. It
    // makes the dispatches write in frame order, so the last frame's values are the ones that
    // remain for CheckComputeResult.
    vkCmdPipelineBarrier(slot.commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0,
                         1, &barrier, 0, nullptr, 0, nullptr);
    const PushCompute params{kComputeMultiplier, frame};
    vkCmdBindPipeline(slot.commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, computePipeline_);
    vkCmdBindDescriptorSets(slot.commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, computeLayout_, 0, 1, &set_, 0, nullptr);
    vkCmdPushConstants(slot.commandBuffer, computeLayout_, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(params), &params);
    // Reckons with 64 values per workgroup: 256 / 64 gives 4 groups. A remainder would be dropped,
    // leaving the end of the buffer unwritten.
    vkCmdDispatch(slot.commandBuffer, kComputeValues / 64, 1, 1);
    // Reuses the barrier with its shader-write source and now makes the values available to the
    // host. A fence or idle wait shows that the GPU is done but does not by itself make shader
    // writes visible to a mapped read.
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(slot.commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                         &barrier, 0, nullptr, 0, nullptr);

    // Indexed by attachment number, colour first and depth second.
    VkClearValue clears[2] = {};
    clears[0].color = {{0.05f, 0.05f, 0.1f, 1.0f}};
    clears[1].depthStencil = {1.0f, 0};
    auto pass = Make<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    pass.renderPass = renderPass_;
    pass.framebuffer = framebuffer_;
    pass.renderArea = {{0, 0}, {kWidth, kHeight}};
    pass.clearValueCount = 2;
    pass.pClearValues = clears;
    vkCmdBeginRenderPass(slot.commandBuffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(slot.commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, graphicsPipeline_);
    for (uint32_t draw = 0; draw < kDrawsPerFrame; ++draw) {
      const float step = float((frame + draw) % 8) / 8.0f;
      // Spreads the draws over x = -0.6, -0.2, 0.2 and 0.6 with depths 0.1, 0.3, 0.5 and 0.7. The
      // y value steps by an eighth per frame and wraps after eight: frame 6, draw 3 gives 9 % 8 =
      // 1, a step of 0.125 and y = -0.375. Push constants are captured at record time, so each
      // draw keeps its own placement.
      const PushPlacement placement{{-0.6f + 0.4f * float(draw), -0.5f + step}, 0.3f, 0.1f + 0.2f * float(draw)};
      vkCmdPushConstants(slot.commandBuffer, graphicsLayout_, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(placement),
                         &placement);
      vkCmdDraw(slot.commandBuffer, 3, 1, 0, 0);
    }
    vkCmdEndRenderPass(slot.commandBuffer);
    CHECK_VK(vkEndCommandBuffer(slot.commandBuffer));

    auto submit = Make<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &slot.commandBuffer;
    // Hands the slot's fence to the GPU, which signals it when this command buffer has finished.
    // Nothing is presented, so no semaphores are needed.
    CHECK_VK(vkQueueSubmit(queue_, 1, &submit, slot.fence));
    return true;
  }

  // Compares every element with i * 3 + lastFrame; after 10 frames lastFrame is 9, so element 2
  // must be 15. The device must be idle by now. The loop ends at the first mismatch to print one
  // line instead of up to 256, and the memory is unmapped either way.
  bool CheckComputeResult(uint32_t lastFrame) {
    void* mapped = nullptr;
    CHECK_VK(vkMapMemory(device_, valuesMemory_, 0, VK_WHOLE_SIZE, 0, &mapped));
    const auto* values = static_cast<const uint32_t*>(mapped);
    bool right = true;
    for (uint32_t i = 0; i < kComputeValues && right; ++i) {
      if (values[i] != i * kComputeMultiplier + lastFrame) {
        fprintf(stderr, "lumagrid_sample: value %u is %u, expected %u\n", i, values[i], i * kComputeMultiplier + lastFrame);
        right = false;
      }
    }
    vkUnmapMemory(device_, valuesMemory_);
    return right;
  }

  // Releases everything in an order where users go before what they use: views before images,
  // images before their memory, device before instance. Vulkan ignores null handles in destroy and
  // free calls, so this also works after a setup that stopped partway.
  void Destroy() {
    if (device_ != VK_NULL_HANDLE) {
      // Objects may not be destroyed while a submitted command buffer still uses them, which can
      // be the case when RenderFrame failed with another frame in flight. The result is ignored
      // because cleanup goes on regardless.
      vkDeviceWaitIdle(device_);
      for (FrameSlot& slot : slots_) vkDestroyFence(device_, slot.fence, nullptr);
      // Frees the slots' command buffers along with the pool.
      vkDestroyCommandPool(device_, commandPool_, nullptr);
      vkDestroyPipeline(device_, computePipeline_, nullptr);
      vkDestroyPipelineLayout(device_, computeLayout_, nullptr);
      // Frees set_ as well, so the set has no release call of its own.
      vkDestroyDescriptorPool(device_, descriptorPool_, nullptr);
      vkDestroyDescriptorSetLayout(device_, setLayout_, nullptr);
      vkDestroyBuffer(device_, values_, nullptr);
      vkFreeMemory(device_, valuesMemory_, nullptr);
      vkDestroyPipeline(device_, graphicsPipeline_, nullptr);
      vkDestroyPipelineLayout(device_, graphicsLayout_, nullptr);
      vkDestroyFramebuffer(device_, framebuffer_, nullptr);
      vkDestroyRenderPass(device_, renderPass_, nullptr);
      vkDestroyImageView(device_, colourView_, nullptr);
      vkDestroyImage(device_, colour_, nullptr);
      vkFreeMemory(device_, colourMemory_, nullptr);
      vkDestroyImageView(device_, depthView_, nullptr);
      vkDestroyImage(device_, depth_, nullptr);
      vkFreeMemory(device_, depthMemory_, nullptr);
      vkDestroyDevice(device_, nullptr);
      device_ = VK_NULL_HANDLE;
    }
    if (instance_ != VK_NULL_HANDLE) {
      // The messenger outlives the device, so complaints about the device's teardown are still
      // counted, but it must go before the instance it belongs to.
      if (messenger_ != VK_NULL_HANDLE) {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance_, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy != nullptr) destroy(instance_, messenger_, nullptr);
      }
      vkDestroyInstance(instance_, nullptr);
      instance_ = VK_NULL_HANDLE;
    }
  }

  bool debugUtils_ = false;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory_{};
  uint32_t queueFamily_ = 0;
  VkFormat depthFormat_ = VK_FORMAT_UNDEFINED;
  VkDevice device_ = VK_NULL_HANDLE;
  // Obtained from the device and owned by it, so Destroy does not release it.
  VkQueue queue_ = VK_NULL_HANDLE;
  VkImage colour_ = VK_NULL_HANDLE;
  VkDeviceMemory colourMemory_ = VK_NULL_HANDLE;
  VkImageView colourView_ = VK_NULL_HANDLE;
  VkImage depth_ = VK_NULL_HANDLE;
  VkDeviceMemory depthMemory_ = VK_NULL_HANDLE;
  VkImageView depthView_ = VK_NULL_HANDLE;
  VkRenderPass renderPass_ = VK_NULL_HANDLE;
  VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
  VkPipelineLayout graphicsLayout_ = VK_NULL_HANDLE;
  VkPipeline graphicsPipeline_ = VK_NULL_HANDLE;
  // Shared by all frames; each dispatch overwrites the values of the one before.
  VkBuffer values_ = VK_NULL_HANDLE;
  VkDeviceMemory valuesMemory_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayout_ = VK_NULL_HANDLE;
  VkDescriptorPool descriptorPool_ = VK_NULL_HANDLE;
  VkDescriptorSet set_ = VK_NULL_HANDLE;
  VkPipelineLayout computeLayout_ = VK_NULL_HANDLE;
  VkPipeline computePipeline_ = VK_NULL_HANDLE;
  VkCommandPool commandPool_ = VK_NULL_HANDLE;
  FrameSlot slots_[kFramesInFlight];
};

}  // namespace

int main(int argc, char** argv) {
  uint32_t frames = 10;
  if (argc > 1) {
    char* end = nullptr;
    const unsigned long value = strtoul(argv[1], &end, 10);
    // Refuses text with no digits, trailing characters such as 12x, and anything above a million.
    // The upper limit also catches overflow, where strtoul returns ULONG_MAX, and an input like
    // -5, which wraps to a huge value. It makes the narrowing to 32 bits below lossless. Zero is
    // accepted and runs setup and teardown alone.
    if (end == argv[1] || *end != '\0' || value > 1000000) {
      fprintf(stderr, "usage: %s [frames]\n", argv[0]);
      return 2;
    }
    frames = static_cast<uint32_t>(value);
  }
  bool ok = false;
  {
    // The inner block ends the Sample's life before the count is read, so validation messages
    // raised by Destroy also affect the exit code.
    Sample sample;
    ok = sample.Run(frames);
  }
  // Tested before ok so that the message total is printed even when Run has failed; both cases
  // exit with 1, while 2 is kept for bad usage.
  if (g_validationMessages != 0) {
    fprintf(stderr, "lumagrid_sample: %u validation message(s)\n", g_validationMessages);
    return 1;
  }
  if (!ok) return 1;
  printf("lumagrid_sample: rendered %u frame(s)\n", frames);
  return 0;
}

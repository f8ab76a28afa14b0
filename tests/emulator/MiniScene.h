// A small headless Vulkan scene on the real loader: one device and queue, a 64x48 colour + depth
// framebuffer, a render pass of two subpasses with a pipeline each, a buffer to fill and a command pool.
// It records what the emulator watches: render passes, subpasses, draws, clears and a transfer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace lumagrid::emulator::test {

inline constexpr uint32_t kSceneWidth = 64;
inline constexpr uint32_t kSceneHeight = 48;

class MiniScene {
 public:
  MiniScene() = default;
  ~MiniScene();
  MiniScene(const MiniScene&) = delete;
  MiniScene& operator=(const MiniScene&) = delete;

  // Points the loader at lavapipe and the build's layer directory, then creates everything with the
  // given instance layers enabled. False (with error() set) when anything fails. With validation among
  // them, its warnings and errors are counted and printed.
  bool Create(const std::vector<const char*>& layers);
  const std::string& error() const { return error_; }
  uint32_t validationMessages() const { return validationMessages_; }

  VkCommandBuffer Allocate(VkCommandBufferLevel level = VK_COMMAND_BUFFER_LEVEL_PRIMARY);
  // One render pass: subpass 0 with `draws` draws (the last one with two instances) and an attachment
  // clear, subpass 1 with one draw; after it, a fill of the buffer. With pass2 the pass is begun, moved
  // on and ended with the Vulkan 1.2 commands.
  void RecordPass(VkCommandBuffer cb, uint32_t draws, bool pass2 = false);
  VkResult Submit(VkCommandBuffer cb, VkFence fence);
  VkFence CreateFence();

  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool commandPool = VK_NULL_HANDLE;
  VkRenderPass renderPass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;

 private:
  bool Fail(const std::string& what);
  bool CreateImage(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect, VkImage* image,
                   VkDeviceMemory* memory, VkImageView* view);
  bool CreatePipelines();
  uint32_t MemoryType(uint32_t bits);

  std::string error_;
  uint32_t validationMessages_ = 0;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  VkImage colorImage_ = VK_NULL_HANDLE, depthImage_ = VK_NULL_HANDLE;
  VkDeviceMemory colorMemory_ = VK_NULL_HANDLE, depthMemory_ = VK_NULL_HANDLE, bufferMemory_ = VK_NULL_HANDLE;
  VkImageView colorView_ = VK_NULL_HANDLE, depthView_ = VK_NULL_HANDLE;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  VkShaderModule vertex_ = VK_NULL_HANDLE, fragment_ = VK_NULL_HANDLE;
  VkPipeline pipelines_[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
  std::vector<VkFence> fences_;
};

}  // namespace lumagrid::emulator::test

"""What the layer intercepts and how: the dispatch-table slot orders, the intercepted entry points and
the hand-written hooks the wrappers call. Everything else comes from the registry."""

# Instance dispatch table, in slot order. None marks the slots that stay zeroed (the loader answers those
# entry points itself); NEXT_GIPA marks the slot that holds the next layer's get-instance-proc-addr.
NULL_SLOT = "null"
NEXT_GIPA = "next-gipa"
NEXT_GDPA = "next-gdpa"

INSTANCE_TABLE = [
    ("vk_layerGetPhysicalDeviceProcAddr", None),
    ("vkCreateInstance", NULL_SLOT),
    ("vkDestroyInstance", None),
    ("vkEnumeratePhysicalDevices", None),
    ("vkGetPhysicalDeviceFeatures", None),
    ("vkGetPhysicalDeviceFormatProperties", None),
    ("vkGetPhysicalDeviceImageFormatProperties", None),
    ("vkGetPhysicalDeviceProperties", None),
    ("vkGetPhysicalDeviceQueueFamilyProperties", None),
    ("vkGetPhysicalDeviceMemoryProperties", None),
    ("vkGetInstanceProcAddr", NEXT_GIPA),
    ("vkCreateDevice", NULL_SLOT),
    ("vkEnumerateInstanceExtensionProperties", NULL_SLOT),
    ("vkEnumerateDeviceExtensionProperties", None),
    ("vkEnumerateInstanceLayerProperties", NULL_SLOT),
    ("vkEnumerateDeviceLayerProperties", None),
    ("vkGetPhysicalDeviceSparseImageFormatProperties", None),
    ("vkDestroySurfaceKHR", None),
    ("vkGetPhysicalDeviceSurfaceSupportKHR", None),
    ("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", None),
    ("vkGetPhysicalDeviceSurfaceFormatsKHR", None),
    ("vkGetPhysicalDeviceSurfacePresentModesKHR", None),
    ("vkGetPhysicalDeviceDisplayPropertiesKHR", None),
    ("vkGetPhysicalDeviceDisplayPlanePropertiesKHR", None),
    ("vkGetDisplayPlaneSupportedDisplaysKHR", None),
    ("vkGetDisplayModePropertiesKHR", None),
    ("vkCreateDisplayModeKHR", None),
    ("vkGetDisplayPlaneCapabilitiesKHR", None),
    ("vkCreateDisplayPlaneSurfaceKHR", None),
    ("vkCreateAndroidSurfaceKHR", None),
    ("vkGetPhysicalDeviceFeatures2KHR", None),
    ("vkGetPhysicalDeviceProperties2KHR", None),
    ("vkGetPhysicalDeviceFormatProperties2KHR", None),
    ("vkGetPhysicalDeviceImageFormatProperties2KHR", None),
    ("vkGetPhysicalDeviceQueueFamilyProperties2KHR", None),
    ("vkGetPhysicalDeviceMemoryProperties2KHR", None),
    ("vkGetPhysicalDeviceSparseImageFormatProperties2KHR", None),
    ("vkGetPhysicalDeviceSurfaceCapabilities2KHR", None),
    ("vkGetPhysicalDeviceSurfaceFormats2KHR", None),
    ("vkCreateDebugReportCallbackEXT", None),
    ("vkDestroyDebugReportCallbackEXT", None),
    ("vkDebugReportMessageEXT", None),
    ("vkGetPhysicalDeviceExternalImageFormatPropertiesNV", None),
    ("vkGetPhysicalDevicePresentRectanglesKHX", None),
    ("vkEnumeratePhysicalDeviceGroupsKHX", None),
    ("vkGetPhysicalDeviceExternalBufferPropertiesKHX", None),
    ("vkGetPhysicalDeviceExternalSemaphorePropertiesKHX", None),
    ("vkGetPhysicalDeviceGeneratedCommandsPropertiesNVX", None),
    ("vkReleaseDisplayEXT", None),
    ("vkGetPhysicalDeviceSurfaceCapabilities2EXT", None),
]

# Device dispatch table, in slot order: slot 0 holds the next get-device-proc-addr, every other slot is
# looked up by its name.
DEVICE_TABLE = [("vkGetDeviceProcAddr", NEXT_GDPA)] + [(name, None) for name in """
    vkDestroyDevice vkGetDeviceQueue vkQueueSubmit vkQueueWaitIdle vkDeviceWaitIdle vkAllocateMemory
    vkFreeMemory vkMapMemory vkUnmapMemory vkFlushMappedMemoryRanges vkInvalidateMappedMemoryRanges
    vkGetDeviceMemoryCommitment vkBindBufferMemory vkBindImageMemory vkGetBufferMemoryRequirements
    vkGetImageMemoryRequirements vkGetImageSparseMemoryRequirements vkQueueBindSparse vkCreateFence
    vkDestroyFence vkResetFences vkGetFenceStatus vkWaitForFences vkCreateSemaphore vkDestroySemaphore
    vkCreateEvent vkDestroyEvent vkGetEventStatus vkSetEvent vkResetEvent vkCreateQueryPool
    vkDestroyQueryPool vkGetQueryPoolResults vkCreateBuffer vkDestroyBuffer vkCreateBufferView
    vkDestroyBufferView vkCreateImage vkDestroyImage vkGetImageSubresourceLayout vkCreateImageView
    vkDestroyImageView vkCreateShaderModule vkDestroyShaderModule vkCreatePipelineCache
    vkDestroyPipelineCache vkGetPipelineCacheData vkMergePipelineCaches vkCreateGraphicsPipelines
    vkCreateComputePipelines vkDestroyPipeline vkCreatePipelineLayout vkDestroyPipelineLayout
    vkCreateSampler vkDestroySampler vkCreateDescriptorSetLayout vkDestroyDescriptorSetLayout
    vkCreateDescriptorPool vkDestroyDescriptorPool vkResetDescriptorPool vkAllocateDescriptorSets
    vkFreeDescriptorSets vkUpdateDescriptorSets vkCreateFramebuffer vkDestroyFramebuffer
    vkCreateRenderPass vkDestroyRenderPass vkGetRenderAreaGranularity vkCreateCommandPool
    vkDestroyCommandPool vkResetCommandPool vkAllocateCommandBuffers vkFreeCommandBuffers
    vkBeginCommandBuffer vkEndCommandBuffer vkResetCommandBuffer vkCmdBindPipeline vkCmdSetViewport
    vkCmdSetScissor vkCmdSetLineWidth vkCmdSetDepthBias vkCmdSetBlendConstants vkCmdSetDepthBounds
    vkCmdSetStencilCompareMask vkCmdSetStencilWriteMask vkCmdSetStencilReference vkCmdBindDescriptorSets
    vkCmdBindIndexBuffer vkCmdBindVertexBuffers vkCmdDraw vkCmdDrawIndexed vkCmdDrawIndirect
    vkCmdDrawIndexedIndirect vkCmdDispatch vkCmdDispatchIndirect vkCmdCopyBuffer vkCmdCopyImage
    vkCmdBlitImage vkCmdCopyBufferToImage vkCmdCopyImageToBuffer vkCmdUpdateBuffer vkCmdFillBuffer
    vkCmdClearColorImage vkCmdClearDepthStencilImage vkCmdClearAttachments vkCmdResolveImage
    vkCmdSetEvent vkCmdResetEvent vkCmdWaitEvents vkCmdPipelineBarrier vkCmdBeginQuery vkCmdEndQuery
    vkCmdResetQueryPool vkCmdWriteTimestamp vkCmdCopyQueryPoolResults vkCmdPushConstants
    vkCmdBeginRenderPass vkCmdNextSubpass vkCmdEndRenderPass vkCmdExecuteCommands vkCreateSwapchainKHR
    vkDestroySwapchainKHR vkGetSwapchainImagesKHR vkAcquireNextImageKHR vkQueuePresentKHR
    vkCreateSharedSwapchainsKHR vkTrimCommandPoolKHR vkCmdPushDescriptorSetKHR
    vkCreateDescriptorUpdateTemplateKHR vkDestroyDescriptorUpdateTemplateKHR
    vkUpdateDescriptorSetWithTemplateKHR vkCmdPushDescriptorSetWithTemplateKHR vkGetSwapchainStatusKHR
    vkDebugMarkerSetObjectTagEXT vkDebugMarkerSetObjectNameEXT vkCmdDebugMarkerBeginEXT
    vkCmdDebugMarkerEndEXT vkCmdDebugMarkerInsertEXT vkCmdDrawIndirectCountAMD
    vkCmdDrawIndexedIndirectCountAMD vkGetDeviceGroupPeerMemoryFeaturesKHX vkBindBufferMemory2KHX
    vkBindImageMemory2KHX vkCmdSetDeviceMaskKHX vkGetDeviceGroupPresentCapabilitiesKHX
    vkGetDeviceGroupSurfacePresentModesKHX vkAcquireNextImage2KHX vkCmdDispatchBaseKHX vkGetMemoryFdKHX
    vkGetMemoryFdPropertiesKHX vkImportSemaphoreFdKHX vkGetSemaphoreFdKHX vkCmdProcessCommandsNVX
    vkCmdReserveSpaceForCommandsNVX vkCreateIndirectCommandsLayoutNVX vkDestroyIndirectCommandsLayoutNVX
    vkCreateObjectTableNVX vkDestroyObjectTableNVX vkRegisterObjectsNVX vkUnregisterObjectsNVX
    vkCmdSetViewportWScalingNV vkDisplayPowerControlEXT vkRegisterDeviceEventEXT
    vkRegisterDisplayEventEXT vkGetSwapchainCounterEXT vkGetRefreshCycleDurationGOOGLE
    vkGetPastPresentationTimingGOOGLE vkCmdSetDiscardRectangleEXT vkSetHdrMetadataEXT
""".split()]

# The entry points the instance-level get-proc-address answers with the layer's own wrapper, in the order
# it compares them.
INSTANCE_INTERCEPTS = """
    vkGetInstanceProcAddr vkCreateInstance vkCreateDevice vkEnumeratePhysicalDevices
    vkGetPhysicalDeviceFeatures vkGetPhysicalDeviceFormatProperties
    vkGetPhysicalDeviceImageFormatProperties vkGetPhysicalDeviceProperties
    vkGetPhysicalDeviceQueueFamilyProperties vkGetPhysicalDeviceMemoryProperties
    vkGetPhysicalDeviceSparseImageFormatProperties
""".split()

# The entry points the device-level get-proc-address answers with the layer's own wrapper.
DEVICE_INTERCEPTS = """
    vkAcquireNextImage2KHX vkAcquireNextImageKHR vkAllocateCommandBuffers vkAllocateDescriptorSets
    vkAllocateMemory vkBeginCommandBuffer vkBindBufferMemory vkBindBufferMemory2KHX vkBindImageMemory
    vkBindImageMemory2KHX vkCmdBeginQuery vkCmdBeginRenderPass vkCmdBindDescriptorSets
    vkCmdBindIndexBuffer vkCmdBindPipeline vkCmdBindVertexBuffers vkCmdBlitImage vkCmdClearAttachments
    vkCmdClearColorImage vkCmdClearDepthStencilImage vkCmdCopyBuffer vkCmdCopyBufferToImage
    vkCmdCopyImage vkCmdCopyImageToBuffer vkCmdCopyQueryPoolResults vkCmdDispatch vkCmdDispatchBaseKHX
    vkCmdDispatchIndirect vkCmdDraw vkCmdDrawIndexed vkCmdDrawIndexedIndirect
    vkCmdDrawIndexedIndirectCountAMD vkCmdDrawIndirect vkCmdDrawIndirectCountAMD vkCmdEndQuery
    vkCmdEndRenderPass vkCmdExecuteCommands vkCmdFillBuffer vkCmdNextSubpass vkCmdPipelineBarrier
    vkCmdPushConstants vkCmdPushDescriptorSetKHR vkCmdPushDescriptorSetWithTemplateKHR vkCmdResetEvent
    vkCmdResetQueryPool vkCmdResolveImage vkCmdSetBlendConstants vkCmdSetDepthBias vkCmdSetDepthBounds
    vkCmdSetDeviceMaskKHX vkCmdSetDiscardRectangleEXT vkCmdSetEvent vkCmdSetLineWidth vkCmdSetScissor
    vkCmdSetStencilCompareMask vkCmdSetStencilReference vkCmdSetStencilWriteMask vkCmdSetViewport
    vkCmdSetViewportWScalingNV vkCmdUpdateBuffer vkCmdWaitEvents vkCmdWriteTimestamp
    vkCreateAndroidSurfaceKHR vkCreateBuffer vkCreateBufferView vkCreateCommandPool
    vkCreateComputePipelines vkCreateDescriptorPool vkCreateDescriptorSetLayout
    vkCreateDescriptorUpdateTemplateKHR vkCreateEvent vkCreateFence vkCreateFramebuffer
    vkCreateGraphicsPipelines vkCreateImage vkCreateImageView vkCreatePipelineCache
    vkCreatePipelineLayout vkCreateQueryPool vkCreateRenderPass vkCreateSampler vkCreateSemaphore
    vkCreateShaderModule vkCreateSwapchainKHR vkDestroyBuffer vkDestroyBufferView vkDestroyCommandPool
    vkDestroyDescriptorPool vkDestroyDescriptorSetLayout vkDestroyDescriptorUpdateTemplateKHR
    vkDestroyDevice vkDestroyEvent vkDestroyFence vkDestroyFramebuffer vkDestroyImage
    vkDestroyImageView vkDestroyInstance vkDestroyPipeline vkDestroyPipelineCache
    vkDestroyPipelineLayout vkDestroyQueryPool vkDestroyRenderPass vkDestroySampler vkDestroySemaphore
    vkDestroyShaderModule vkDestroySurfaceKHR vkDestroySwapchainKHR vkDeviceWaitIdle
    vkDisplayPowerControlEXT vkEndCommandBuffer vkFlushMappedMemoryRanges vkFreeCommandBuffers
    vkFreeDescriptorSets vkFreeMemory vkGetBufferMemoryRequirements
    vkGetDeviceGroupPeerMemoryFeaturesKHX vkGetDeviceGroupPresentCapabilitiesKHX
    vkGetDeviceGroupSurfacePresentModesKHX vkGetDeviceMemoryCommitment vkGetDeviceProcAddr
    vkGetDeviceQueue vkGetEventStatus vkGetFenceStatus vkGetImageMemoryRequirements
    vkGetImageSparseMemoryRequirements vkGetImageSubresourceLayout vkGetMemoryFdKHX
    vkGetMemoryFdPropertiesKHX vkGetPastPresentationTimingGOOGLE
    vkGetPhysicalDeviceExternalBufferPropertiesKHX vkGetPhysicalDeviceExternalImageFormatPropertiesNV
    vkGetPhysicalDeviceExternalSemaphorePropertiesKHX vkGetPhysicalDeviceFeatures2KHR
    vkGetPhysicalDeviceFormatProperties2KHR vkGetPhysicalDeviceImageFormatProperties2KHR
    vkGetPhysicalDeviceMemoryProperties2KHR vkGetPhysicalDevicePresentRectanglesKHX
    vkGetPhysicalDeviceProperties2KHR vkGetPhysicalDeviceQueueFamilyProperties2KHR
    vkGetPhysicalDeviceSparseImageFormatProperties2KHR vkGetPhysicalDeviceSurfaceCapabilities2EXT
    vkGetPhysicalDeviceSurfaceCapabilities2KHR vkGetPhysicalDeviceSurfaceCapabilitiesKHR
    vkGetPhysicalDeviceSurfaceFormats2KHR vkGetPhysicalDeviceSurfaceFormatsKHR
    vkGetPhysicalDeviceSurfacePresentModesKHR vkGetPhysicalDeviceSurfaceSupportKHR
    vkGetPipelineCacheData vkGetQueryPoolResults vkGetRefreshCycleDurationGOOGLE
    vkGetRenderAreaGranularity vkGetSemaphoreFdKHX vkGetSwapchainCounterEXT vkGetSwapchainImagesKHR
    vkGetSwapchainStatusKHR vkImportSemaphoreFdKHX vkInvalidateMappedMemoryRanges vkMapMemory
    vkMergePipelineCaches vkQueueBindSparse vkQueuePresentKHR vkQueueSubmit vkQueueWaitIdle
    vkRegisterDeviceEventEXT vkRegisterDisplayEventEXT vkReleaseDisplayEXT vkResetCommandBuffer
    vkResetCommandPool vkResetDescriptorPool vkResetEvent vkResetFences vkSetEvent vkSetHdrMetadataEXT
    vkTrimCommandPoolKHR vkUnmapMemory vkUpdateDescriptorSetWithTemplateKHR vkUpdateDescriptorSets
    vkWaitForFences
""".split()

# Hand-written hooks (namespace TglShimEntry) by entry point. "pre" and "post" list the arguments the
# hook receives (a post hook gets `called` first; "result" stands for the entry point's result). A
# "replace" hook receives the call index and every argument and makes the down-call itself. With
# "record_first" the wrapper takes both times and streams its record before the down-call, for a call
# after which the record could no longer leave (it has no hooks and returns nothing).
HOOKS = {
    "vkDestroyInstance": {"record_first": True},
    "vkCreateInstance": {"replace": "ReplaceVkCreateInstance"},
    "vkCreateDevice": {
        "replace": "ReplaceVkCreateDevice",
        "post": ("PostVkCreateDevice", ["physicalDevice", "pCreateInfo", "pAllocator", "pDevice", "result"]),
    },
    "vkGetInstanceProcAddr": {"replace": "ReplaceVkGetInstanceProcAddr"},
    "vkGetDeviceProcAddr": {"replace": "ReplaceVkGetDeviceProcAddr"},
    "vkEnumeratePhysicalDevices": {
        "post": ("PostVkEnumeratePhysicalDevices",
                 ["instance", "pPhysicalDeviceCount", "pPhysicalDevices", "result"]),
    },
    "vkGetDeviceQueue": {
        "post": ("PostVkGetDeviceQueue", ["device", "queueFamilyIndex", "queueIndex", "pQueue"]),
    },
    "vkDestroyDevice": {"pre": ("PreVkDestroyDevice", ["device", "pAllocator"])},
    # Queue submission and the command-buffer life cycle around it.
    "vkQueueSubmit": {"replace": "ReplaceVkQueueSubmit"},
    "vkAllocateCommandBuffers": {
        "post": ("PostVkAllocateCommandBuffers", ["device", "pAllocateInfo", "pCommandBuffers", "result"]),
    },
    "vkBeginCommandBuffer": {
        "pre": ("PreVkBeginCommandBuffer", ["commandBuffer", "pBeginInfo"]),
        "post": ("PostVkBeginCommandBuffer", ["commandBuffer", "pBeginInfo", "result"]),
    },
    "vkEndCommandBuffer": {"pre": ("PreVkEndCommandBuffer", ["commandBuffer"])},
    "vkResetCommandBuffer": {
        "pre": ("PreVkResetCommandBuffer", ["commandBuffer"]),
        "post": ("PostVkResetCommandBuffer", ["commandBuffer"]),
    },
    "vkResetCommandPool": {
        "pre": ("PreVkResetCommandPool", ["device", "commandPool", "flags"]),
        "post": ("PostVkResetCommandPool", ["device", "commandPool", "flags"]),
    },
    "vkFreeCommandBuffers": {
        "pre": ("PreVkFreeCommandBuffers", ["device", "commandPool", "commandBufferCount", "pCommandBuffers"]),
        "post": ("PostVkFreeCommandBuffers", ["device", "commandPool", "commandBufferCount", "pCommandBuffers"]),
    },
    "vkDestroyCommandPool": {
        "pre": ("PreVkDestroyCommandPool", ["device", "commandPool", "pAllocator"]),
        "post": ("PostVkDestroyCommandPool", ["device", "commandPool", "pAllocator"]),
    },
    "vkDestroyFence": {"pre": ("PreVkDestroyFence", ["device", "fence", "pAllocator"])},
    "vkResetFences": {"pre": ("PreVkResetFences", ["device", "fenceCount", "pFences"])},
    # The layer submits on queue 0 of family 0 itself, so it holds a queue's lock around every call the
    # application makes on a queue (and on all of a device's queues).
    "vkQueuePresentKHR": {
        "pre": ("PreVkQueuePresentKHR", ["queue"]),
        "post": ("PostVkQueuePresentKHR", ["queue", "pPresentInfo", "result"]),
    },
    "vkQueueWaitIdle": {"pre": ("PreVkQueueWaitIdle", ["queue"]), "post": ("PostVkQueueWaitIdle", ["queue"])},
    "vkQueueBindSparse": {"pre": ("PreVkQueueBindSparse", ["queue"]), "post": ("PostVkQueueBindSparse", ["queue"])},
    "vkDeviceWaitIdle": {"pre": ("PreVkDeviceWaitIdle", ["device"]), "post": ("PostVkDeviceWaitIdle", ["device"])},
}

# Wrapper kinds: which table a wrapper reads and how it finds a function its table slot lacks.
KIND_BY_FIRST_PARAM = {
    "VkDevice": "device",
    "VkQueue": "queue",
    "VkCommandBuffer": "command_buffer",
    "VkInstance": "instance",
    "VkPhysicalDevice": "physical_device",
}


def wrapper_kind(command) -> str:
    """"other" for the wrappers whose replace hook does the whole call."""
    if "replace" in HOOKS.get(command.name, {}):
        return "other"
    return KIND_BY_FIRST_PARAM[command.params[0].type]


def intercepted_names():
    """The 189 intercepted entry points, each once, instance-level list first."""
    names = list(INSTANCE_INTERCEPTS)
    names += [n for n in DEVICE_INTERCEPTS if n not in names]
    return names


def table_commands():
    """Every entry point a dispatch table or wrapper names (the registry types they need)."""
    names = [n for n, _ in INSTANCE_TABLE + DEVICE_TABLE if n.startswith("vk") and n[2] != "_"]
    names += [n for n in intercepted_names() if n not in names]
    return names

// The sample application under the real Vulkan loader with the layer: its stream server answers a
// client exactly as the collector would reach it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/plugins/gputgl/shim/TStream.h"
#include "testing/tstream_client/TStreamClient.h"

namespace lumagrid::testing {
namespace {

pid_t StartSample(const char* frames) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("VK_LAYER_PATH", LUMAGRID_LAYER_DIR, 1);
  setenv("VK_INSTANCE_LAYERS", "VkRenderStagesProducer", 1);
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
  setenv("NODEVICE_SELECT", "1", 1);
  // No in-process collector: the layer's one client is this test.
  setenv("LUMAGRID_INPROCESS_PROFILER", "0", 1);
  // The driver leaks a few bytes from a module it unloads (with or without the layer), which the
  // leak checker cannot attribute; the layer's own memory is checked by the in-process tests.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string options = std::string(asan != nullptr ? asan : "") + (asan != nullptr && *asan ? ":" : "") +
                              "detect_leaks=0";
  setenv("ASAN_OPTIONS", options.c_str(), 1);
  execl(LUMAGRID_SAMPLE, "lumagrid_sample", frames, static_cast<char*>(nullptr));
  _exit(127);
}

TEST(SampleUnderLayer, ServesTheClientReportAndClosesCleanlyAtExit) {
  const pid_t sample = StartSample("3000");
  ASSERT_GT(sample, 0);
  TStreamClient client;
  ASSERT_TRUE(client.Connect(sample, 20000));
  ASSERT_TRUE(client.SendToken(TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS));

  // The report asked for, and the one sent after vkCreateDevice, arrive in either order; read until a
  // report that names the device is complete.
  ProcessIdentity identity;
  std::vector<DeviceInfo> devices;
  Capabilities caps;
  bool complete = false;
  while (!complete) {
    Token token;
    ASSERT_EQ(client.ReadToken(&token, 20000), TStreamClient::ReadStatus::kToken) << client.Decoder().Error();
    EXPECT_EQ(token.header.instance, static_cast<uint32_t>(sample));
    if (DecodeProcessIdentity(token, &identity)) {
      devices.clear();
    } else if (DeviceInfo device; DecodeDeviceInfo(token, &device)) {
      devices.push_back(device);
    } else if (DecodeCapabilities(token, &caps)) {
      complete = !devices.empty();
    }
  }
  EXPECT_EQ(identity.name, "lumagrid_sample");
  EXPECT_EQ(identity.pid, static_cast<uint32_t>(sample));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_NE(devices[0].device, 0u);
  EXPECT_NE(devices[0].renderer.find("llvmpipe"), std::string::npos) << devices[0].renderer;
  EXPECT_EQ(caps.pid, static_cast<uint32_t>(sample));
  EXPECT_EQ(caps.flags, 1u) << "lavapipe offers no GPU-scope functions";

  // At exit the layer's finaliser stops the server and drops this client; the sample still exits 0.
  EXPECT_TRUE(client.WaitForClose(120000));
  int status = 0;
  ASSERT_EQ(waitpid(sample, &status, 0), sample);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace lumagrid::testing

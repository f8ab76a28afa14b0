// The layer's real stream server on its real abstract address, with helpers to reach it as a client.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/plugins/gputgl/shim/TGLConnection.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "core/plugins/gputgl/shim/TStream.h"
#include "testing/tstream_client/TStreamClient.h"

namespace lumagrid::testing {

class LayerServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TGLConnection::Create()); }
  void TearDown() override { TGLConnection::Destroy(); }

  static TGLStateCache* Cache() { return TGLStateCache::GetCache(); }

  // The listen thread publishes its state through the cache; start-up polls it the same way.
  static bool WaitForState(TGLConnectionState state, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Cache()->GetConnectionState() != state) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Connects and waits until the server has accepted the client. Another process whose pid differs
  // from ours only in the last digit may reach our server first and be served instead; our connection
  // then dies with the listener's backlog, so try again.
  static void Connect(TStreamClient& client) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      ASSERT_TRUE(client.Connect(getpid()));
      if (WaitForState(TGLConnected, 2000)) return;
    }
    FAIL() << "the server never accepted the client";
  }

  static Token Read(TStreamClient& client) {
    Token token;
    EXPECT_EQ(client.ReadToken(&token), TStreamClient::ReadStatus::kToken) << client.Decoder().Error();
    return token;
  }

  // Asks for the client report and returns its tokens, identity through capabilities. Tokens the
  // server sent before the report are returned in front of it.
  static std::vector<Token> ReportClients(TStreamClient& client) {
    std::vector<Token> tokens;
    EXPECT_TRUE(client.SendToken(TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS));
    while (true) {
      Token token;
      if (client.ReadToken(&token) != TStreamClient::ReadStatus::kToken) {
        ADD_FAILURE() << "no complete client report";
        return tokens;
      }
      tokens.push_back(token);
      if (token.header.id == TSTREAM_TGC_INFO_CAPABILITIES) return tokens;
    }
  }
};

}  // namespace lumagrid::testing

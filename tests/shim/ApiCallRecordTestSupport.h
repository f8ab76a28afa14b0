// Reading API-call records and state records off the TSTREAM link in tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/plugins/gputgl/shim/TStream.h"
#include "testing/tstream_client/TStreamClient.h"

namespace lumagrid::testing {

// The fixed part's fields every record has.
struct ApiCallHead {
  uint32_t fixedSize = 0;
  uint32_t callIndex = 0;
  uint32_t threadId = 0;
  uint64_t beginMicros = 0;
  uint64_t endMicros = 0;
};

inline bool DecodeApiCallHead(const Token& token, ApiCallHead* out) {
  if (!TStreamIsVkApi(token.header.id)) return false;
  return token.Field(0, &out->fixedSize) && token.Field(4, &out->callIndex) && token.Field(8, &out->threadId) &&
         token.Field(16, &out->beginMicros) && token.Field(24, &out->endMicros);
}

// A word of a record at an offset, of width 4 or 8.
struct Word {
  size_t offset;
  uint64_t value;
  int width = 8;
};

inline void ExpectWords(const Token& token, const std::vector<Word>& words) {
  for (const Word& w : words) {
    uint64_t value = 0;
    if (w.width == 4) {
      uint32_t narrow = 0;
      ASSERT_TRUE(token.Field(w.offset, &narrow)) << "offset " << w.offset;
      value = narrow;
    } else {
      ASSERT_TRUE(token.Field(w.offset, &value)) << "offset " << w.offset;
    }
    EXPECT_EQ(value, w.value) << "offset " << w.offset;
  }
}

// The next API-call or state record, skipping every other token.
inline Token NextRecord(TStreamClient& client, int timeoutMs = 5000) {
  while (true) {
    Token token;
    const auto status = client.ReadToken(&token, timeoutMs);
    if (status != TStreamClient::ReadStatus::kToken) {
      ADD_FAILURE() << "no record: " << client.Decoder().Error();
      return Token{};
    }
    if (TStreamIsVkApi(token.header.id) || TStreamIsVkState(token.header.id)) return token;
  }
}

template <typename Handle>
uint64_t W(Handle handle) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
}

}  // namespace lumagrid::testing

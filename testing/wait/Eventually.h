// A bounded wait for state that only a flag or a poll shows (nothing signals it): true as soon as the
// predicate holds, false once the time-out has passed.
#pragma once

#include <chrono>
#include <thread>

namespace lumagrid::testing {

template <typename Pred>
bool Eventually(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace lumagrid::testing

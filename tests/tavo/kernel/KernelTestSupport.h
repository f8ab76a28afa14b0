// Shared set-up of the kernel backend's tests: the fake graphics support library and its control API.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/fake_vsl/FakeVsl.h"

namespace kerneltest {

// Opens the fake (by the default name when path is null: the test's library path leads to it) and
// binds its controls; the backend opening the same name shares the one loaded copy.
inline FakeVslControl OpenFake(const char* path, void** handleOut = nullptr) {
  void* handle = dlopen(path ? path : "libvsl.so", RTLD_NOW);
  EXPECT_NE(handle, nullptr) << dlerror();
  FakeVslControl control;
  EXPECT_TRUE(control.bind(handle));
  if (control.reset) control.reset();
  if (handleOut) *handleOut = handle;
  return control;
}

}  // namespace kerneltest

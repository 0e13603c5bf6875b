#pragma once

// Names each instance of a suite parametrised over backends by its backend
// (the fourth argument of INSTANTIATE_TEST_SUITE_P).

#include <gtest/gtest.h>

#include <string>

namespace quillmark::testing {

struct BackendName {
  template <class Backend>
  std::string operator()(const ::testing::TestParamInfo<Backend>& instance) const {
    return instance.param.name;
  }
};

}  // namespace quillmark::testing

// Names the cases of a GoogleTest table by their `name` field.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace varnok::test {

template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& test) {
  return test.param.name;
}

}  // namespace varnok::test

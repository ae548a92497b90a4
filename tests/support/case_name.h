// Names for parameterised tests whose cases carry a `name`.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kttest {

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
    return info.param.name;
}

}  // namespace kttest

// Parameterised cases carry a `name`: it names the generated test, and each case type prints as
// its name (declare `friend void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }`),
// so that test listings do not show raw bytes.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace kttest {

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const {
        return info.param.name;
    }
};

}  // namespace kttest

#pragma once

// Names parameterised cases after their `label`, so that a failure says which row it was.

#include <string>

#include <gtest/gtest.h>

namespace lumetra::testing_support {

template <class Case> std::string case_name(testing::TestParamInfo<Case> const& info)
{
    return std::string(info.param.label);
}

} // namespace lumetra::testing_support

#pragma once

#include <string>

#include <gtest/gtest.h>

namespace numecho_test {

// Names each case of a table after its `name` field.
struct case_name {
    template <class Case> std::string operator()(const testing::TestParamInfo<Case> &c) const
    {
        return c.param.name;
    }
};

} // namespace numecho_test

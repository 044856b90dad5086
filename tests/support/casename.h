#pragma once

#include <gtest/gtest.h>
#include <string>

namespace tessaro::test {

// The test name of one row of a parameterised table: the row's Name with every character a test
// name may not hold made '_'.
template<typename Row> std::string CaseName(const ::testing::TestParamInfo<Row> &info)
{
    std::string name = info.param.Name;
    for (char &c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

} // namespace tessaro::test

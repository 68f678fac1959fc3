#pragma once

// Gives every test of a program its own folder with its own named objects, so that the logs
// and settings that loaded modules touch stay private.
#include <gtest/gtest.h>

#include <optional>

#include "tests/unit/TestEnv.h"

namespace testenv {

class PrivateWorkDir : public ::testing::Environment {
public:
    void SetUp() override { m_dir.emplace(); }
    void TearDown() override { m_dir.reset(); }

private:
    std::optional<ScopedWorkDir> m_dir;
};

}  // namespace testenv

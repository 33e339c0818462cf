#pragma once
// What the factory tests share: a healthy platform before every test, and helpers to read
// the call log.
#include "Factory/DMfactory.h"

#include "testkit/Platform.h"
#include "trace/Trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Some start-up steps run once per process. CTest runs every test in its own process;
// a test that needs the first start-up skips itself when run after another in one process.
inline int& FactoriesStartedInProcess()
{
    static int count = 0;
    return count;
}

class FactoryTest : public ::testing::Test {
protected:
    void SetUp() override { Platform::Testing::ResetAll(); }
    void TearDown() override
    {
        for (GRxDMFactory* factory : m_factories)
            delete factory;
        m_factories.clear();
        Platform::Testing::ResetAll();
    }

    GRxDMFactory* Start(std::uint32_t driverType = 8)
    {
        ++FactoriesStartedInProcess();
        GRxDMFactory* factory = NimbalInitialize(driverType);
        if (factory)
            m_factories.push_back(factory);
        return factory;
    }

    // Deletes a factory this fixture started.
    void Delete(GRxDMFactory* factory)
    {
        std::erase(m_factories, factory);
        delete factory;
    }

    static bool FirstInProcess() { return FactoriesStartedInProcess() == 0; }

    // Asserts that lines starting with these prefixes appear in this order.
    static void ExpectInOrder(const std::vector<std::string>& prefixes)
    {
        int at = 0;
        for (const std::string& prefix : prefixes) {
            int found = Trace::Find(prefix, at);
            ASSERT_GE(found, 0) << "missing, or out of order: " << prefix;
            at = found + 1;
        }
    }

    std::vector<GRxDMFactory*> m_factories;
};

#pragma once
// What the factory tests share: a healthy platform before every test, and helpers to read
// the call log.
#include "Factory/DMfactory.h"
#include "Materials/DMEffectFactory.h"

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

// The effect-family registry keeps a name's first creator for the whole process. So every
// factory test registers one creator under both family names before it starts anything, and
// a test that needs a family of its own sets it here: the binary then runs whole as well as
// one test per process. Without one set, the library's own family of the name is made.
inline GRxDMEffectFactory::Creator& FamilyUnderTest()
{
    static GRxDMEffectFactory::Creator creator = nullptr;
    return creator;
}
inline GRxDMEffectFactory* MakeFamilyUnderTest(GRxDMFactory* factory)
{
    if (GRxDMEffectFactory::Creator creator = FamilyUnderTest())
        return creator(factory);
    if (GRxFactory::GetFaceUsedEffectType() != 0)
        return new GRxDMCompositeEffectFactory(factory);
    return new GRxDMCalbrixEffectFactory(factory);
}

class FactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Testing::ResetAll();
        FamilyUnderTest() = nullptr;
        GRxDMEffectFactory::RegisterEffectFactory("Calbrix Effect", &MakeFamilyUnderTest);
        GRxDMEffectFactory::RegisterEffectFactory("Composite Effect", &MakeFamilyUnderTest);
    }
    void TearDown() override
    {
        for (GRxDMFactory* factory : m_factories)
            delete factory;
        m_factories.clear();
        FamilyUnderTest() = nullptr;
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

#include "DMEffectFactory.h"

#include "../DMfactory.h"
#include "DMEffectManager.h"

#include <map>
#include <new>
#include <string>

namespace {
GRxDMEffectFactory* NullCreator(GRxDMFactory*) { return nullptr; }

GRxDMEffectFactory::Creator g_EffectFactoryCreator = NullCreator;
std::map<std::string, GRxDMEffectFactory::Creator> g_EffectFactoryCreatorMap;
GRxDMFactory* g_SerializerFactory = nullptr;
} // namespace

GRxDMEffectFactory* GRxDMEffectFactory::mpInstance = nullptr;
const Nimbal::Objects::UString* GRxDMEffectFactory::CBX_MATERIAL = nullptr;

GRxDMEffectFactory::GRxDMEffectFactory()
{
    CBX_MATERIAL = Nimbal::Objects::UString::Intern(L"CalbrixMaterial");
    IncreaseNetObjectCount();
}

GRxDMEffectFactory::~GRxDMEffectFactory()
{
    if (mpInstance == this)
        mpInstance = nullptr;
    DecreaseNetObjectCount();
}

void GRxDMEffectFactory::RegisterEffectFactory(const char* name, Creator creator)
{
    if (!creator)
        return;
    g_EffectFactoryCreator = creator;
    if (name && *name)
        g_EffectFactoryCreatorMap.emplace(name, creator);
}

GRxDMEffectFactory* GRxDMEffectFactory::CreateEffectFactory(GRxDMFactory* factory, const char* name)
{
    if (name && *name) {
        auto it = g_EffectFactoryCreatorMap.find(name);
        if (it != g_EffectFactoryCreatorMap.end() && it->second)
            g_EffectFactoryCreator = it->second;
    }
    mpInstance = g_EffectFactoryCreator(factory);
    return mpInstance;
}

void GRxDMEffectFactory::SetDMFactoryForSerializer(GRxDMFactory* factory) { g_SerializerFactory = factory; }
GRxDMFactory* GRxDMEffectFactory::GetDMFactoryForSerializer() { return g_SerializerFactory; }

GRxDMEffectManager* GRxDMCalbrixEffectFactory::CreateEffectManager(GRxDMFactory* factory)
{
    m_manager = new GRxDMCalbrixEffectManager(factory, factory ? factory->GetVirtualDevice() : nullptr);
    return m_manager;
}

GRxDMEffectManager* GRxDMNimbalBasicEffectFactory::CreateEffectManager(GRxDMFactory* factory)
{
    m_manager = new GRxDMNimbalBasicEffectManager(factory);
    return m_manager;
}

GRxDMEffectManager* GRxDMNimbalAdvancedEffectFactory::CreateEffectManager(GRxDMFactory* factory)
{
    m_manager = new GRxDMNimbalAdvancedEffectManager(factory);
    return m_manager;
}

GRxDMCompositeEffectFactory::GRxDMCompositeEffectFactory(GRxDMFactory* factory) : m_factory(factory)
{
    m_calbrix = new GRxDMCalbrixEffectFactory(factory);
    m_basic = new GRxDMNimbalBasicEffectFactory(factory);
    m_advanced = new GRxDMNimbalAdvancedEffectFactory(factory);
}

GRxDMCompositeEffectFactory::~GRxDMCompositeEffectFactory()
{
    m_calbrix.reset();
    m_basic.reset();
    m_advanced.reset();
}

GRxDMEffectManager* GRxDMCompositeEffectFactory::CreateEffectManager(GRxDMFactory* factory)
{
    m_manager = new GRxDMCompositeEffectManager(factory, m_calbrix.get(), m_basic.get(), m_advanced.get());
    return m_manager;
}

GRxDMEffectFactory* CreateCompositeEffectFactory(GRxDMFactory* factory)
{
    return new (std::nothrow) GRxDMCompositeEffectFactory(factory);
}

GRxDMEffectFactory* CreateCalbrixEffectFactory(GRxDMFactory* factory)
{
    return new (std::nothrow) GRxDMCalbrixEffectFactory(factory);
}

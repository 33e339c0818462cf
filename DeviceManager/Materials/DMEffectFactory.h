#pragma once
#include "../DMNetObjectCount.h"
#include "../NimbalExport.h"

#include "nimbal/Objects.h"

class GRxDMFactory;
class GRxDMEffectManager;

// The current effect family: reads and writes effect instances without the caller knowing
// their family. One current factory per process, chosen through a registry of creators.
class NIMBAL_EXPORT GRxDMEffectFactory : public Nimbal::Objects::ARefCounted,
                                         public NetObjectCountImpl<GRxDMEffectFactory> {
public:
    using Creator = GRxDMEffectFactory* (*)(GRxDMFactory*);

    ~GRxDMEffectFactory() override;

    virtual int CurObjectCount() const { return mNetObjectCount; }
    // Makes the family's effect manager and keeps it (borrowed) in this factory.
    virtual GRxDMEffectManager* CreateEffectManager(GRxDMFactory* factory) = 0;

    GRxDMEffectManager* GetEffectManager() const { return m_manager; }

    // The last registered creator becomes current; a name keeps its first creator.
    static void RegisterEffectFactory(const char* name, Creator creator);
    static GRxDMEffectFactory* InstancePtr() { return mpInstance; }
    static void SetDMFactoryForSerializer(GRxDMFactory* factory);
    static GRxDMFactory* GetDMFactoryForSerializer();

    // "CalbrixMaterial": the attachment under which an instance carries its material wrapper.
    static const Nimbal::Objects::UString* CBX_MATERIAL;

protected:
    friend class GRxDMFactory;
    GRxDMEffectFactory();
    static GRxDMEffectFactory* CreateEffectFactory(GRxDMFactory* factory, const char* name);

    GRxDMEffectManager* m_manager = nullptr;

private:
    static GRxDMEffectFactory* mpInstance;
};

class NIMBAL_EXPORT GRxDMCalbrixEffectFactory : public GRxDMEffectFactory {
public:
    explicit GRxDMCalbrixEffectFactory(GRxDMFactory* factory) : m_factory(factory) {}
    GRxDMEffectManager* CreateEffectManager(GRxDMFactory* factory) override;

private:
    GRxDMFactory* m_factory;
};

class NIMBAL_EXPORT GRxDMNimbalBasicEffectFactory : public GRxDMEffectFactory {
public:
    explicit GRxDMNimbalBasicEffectFactory(GRxDMFactory* factory) : m_factory(factory) {}
    GRxDMEffectManager* CreateEffectManager(GRxDMFactory* factory) override;

private:
    GRxDMFactory* m_factory;
};

class NIMBAL_EXPORT GRxDMNimbalAdvancedEffectFactory : public GRxDMEffectFactory {
public:
    explicit GRxDMNimbalAdvancedEffectFactory(GRxDMFactory* factory) : m_factory(factory) {}
    GRxDMEffectManager* CreateEffectManager(GRxDMFactory* factory) override;

private:
    GRxDMFactory* m_factory;
};

// One factory of each family; per-instance operations go to the family owning the instance.
class NIMBAL_EXPORT GRxDMCompositeEffectFactory : public GRxDMEffectFactory {
public:
    explicit GRxDMCompositeEffectFactory(GRxDMFactory* factory);
    ~GRxDMCompositeEffectFactory() override;
    GRxDMEffectManager* CreateEffectManager(GRxDMFactory* factory) override;

    GRxDMEffectFactory* CalbrixFactory() const { return m_calbrix.get(); }
    GRxDMEffectFactory* BasicFactory() const { return m_basic.get(); }
    GRxDMEffectFactory* AdvancedFactory() const { return m_advanced.get(); }

private:
    GRxDMFactory* m_factory;
    Nimbal::Objects::AutoPtr<GRxDMEffectFactory> m_calbrix, m_basic, m_advanced;
};

// The two creators the factory initialisation registers.
GRxDMEffectFactory* CreateCompositeEffectFactory(GRxDMFactory* factory);
GRxDMEffectFactory* CreateCalbrixEffectFactory(GRxDMFactory* factory);

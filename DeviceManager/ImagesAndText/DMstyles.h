#pragma once
#include "Factory/NimbalExport.h"

#include "ImagesAndText/DMMarkerStyle.h"
#include "ImagesAndText/DMTextureManager.h"
#include "host/GRxStyles.h"

class GRxDMFactory;

// The font manager the factory creates for the host; drawing through it comes with text.
class NIMBAL_EXPORT GRxDMFontManager : public GRxGenericFontManager {
public:
    explicit GRxDMFontManager(GRxDMFactory* factory) : m_factory(factory) {}
    GRxDMFactory* Factory() const { return m_factory; }

private:
    GRxDMFactory* m_factory;
};

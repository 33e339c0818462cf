#pragma once
#include "Factory/NimbalExport.h"

#include "ImagesAndText/DMTextureManager.h"
#include "ImagesAndText/DMtextstyle.h"
#include "host/GRxStyles.h"

class GRxDMFactory;

// The marker style, managers and font manager the factory creates for the host; drawing
// through them comes with markers, textures and text.
class NIMBAL_EXPORT GRxDMMarkerStyle : public GRxMarkerStyle {
public:
    explicit GRxDMMarkerStyle(GRxDMFactory* factory) : m_factory(factory) {}
    GRxDMFactory* Factory() const { return m_factory; }

private:
    int m_first = 0;
    int m_second = 0;
    GRxDMFactory* m_factory;
};

class NIMBAL_EXPORT GRxDMMarkerManager : public GRxMarkerManager {};



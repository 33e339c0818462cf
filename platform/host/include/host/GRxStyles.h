#pragma once
// The host's marker, texture and font interfaces that the factory hands out.
class GRxMarkerStyle {
public:
    virtual ~GRxMarkerStyle() = default;
};

class GRxMarkerManager {
public:
    virtual ~GRxMarkerManager() = default;
};

class GRxTextureManager {
public:
    virtual ~GRxTextureManager() = default;
};

class GRxFontManager {
public:
    virtual ~GRxFontManager() = default;
};

// The host's own font manager, which a back end builds on.
class GRxGenericFontManager : public GRxFontManager {};

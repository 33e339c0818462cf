/*
 * Abstract creation points through which the host gets its displays, images, managers and buffers
 * without naming the classes behind them. The types are only forward declared, so code that uses
 * or deletes a returned object must include that type's own header. The effect-type queries are
 * static and need no factory instance.
 */
#pragma once
// The host's factory interface: the library's factory implements it.
class GRxDisplay;
class GRxOffScreen;
class GRxDrawTarget;
class GRxFontManager;
class GRxMarkerManager;
class GRxMarkerStyle;
class GRxImage;
class GRxTextureManager;
class GRxRegion;
class GRxIDBuffer;
class GRxIDBufferDrawTarget;

class GRxFactory {
public:
    virtual ~GRxFactory() = default;
    virtual GRxDisplay* CreateDisplay() = 0;
    virtual GRxOffScreen* CreateOffScreen() = 0;
    // Unlike the other Create calls this one has a body, so an implementation may leave it out;
    // callers must expect null.
    virtual void* CreateHostObject() { return nullptr; }
    virtual GRxDrawTarget* CreateDrawTarget() = 0;
    virtual GRxFontManager* CreateFontManager() = 0;
    virtual GRxMarkerManager* CreateMarkerManager() = 0;
    virtual GRxMarkerStyle* CreateMarkerStyle() = 0;
    virtual GRxImage* CreateImage() = 0;
    virtual GRxTextureManager* CreateTextureManager() = 0;
    virtual GRxRegion* CreateRegion() = 0;
    virtual GRxIDBuffer* CreateIDBuffer() = 0;
    virtual GRxIDBufferDrawTarget* CreateIDBufferDrawTarget() = 0;
    virtual void DeleteList(int listId) = 0;
    virtual bool IsMultiThreadCapable() = 0;
    virtual unsigned GetMaxTargetSize() = 0;
    virtual bool IsDeviceValid() = 0;

    // The effect family the host chose per category: 0 to 3.
    static int GetFaceUsedEffectType();
    static int GetLineUsedEffectType();
    static int GetTextUsedEffectType();
    static int GetMarkerUsedEffectType();
};

#pragma once
// Screen-space contexts of 2D annotations: what items drawn inside them keep on screen (a
// size, a facing, a placement). Contexts nest through their previous-context link.
#include "Factory/NimbalExport.h"

#include "host/ZqGe.h"
#include "nimbal/Objects.h"

class GRxDMDrawTarget;

class NIMBAL_EXPORT GRxDM2DRetainedContext : public Nimbal::Objects::ARefCounted {
public:
    ~GRxDM2DRetainedContext() override = default;
    // The logical-context kind that makes this context (0x400, 0x20000, 0x80000).
    virtual unsigned Kind() const = 0;
    // Links the context to the one it is nested in (held with a reference).
    void SetPreviousContext(GRxDM2DRetainedContext* previous) { m_previous = previous; }
    GRxDM2DRetainedContext* PreviousContext() const { return m_previous.get(); }
    GRxDMDrawTarget* DrawTarget() const { return m_target; }

protected:
    explicit GRxDM2DRetainedContext(GRxDMDrawTarget* target) : m_target(target) {}

private:
    GRxDMDrawTarget* m_target;
    Nimbal::Objects::AutoPtr<GRxDM2DRetainedContext> m_previous;
};

// Items keep their size on screen.
class NIMBAL_EXPORT GRxDMNonScalableContext : public GRxDM2DRetainedContext {
public:
    // The class name a saved cache files the context under.
    static const Nimbal::Objects::UString* InterfaceID() { return Nimbal::Objects::UString::Intern(L"GRxDMNonScalableContext"); }
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    GRxDMNonScalableContext(GRxDMDrawTarget* target, double size, const ZqGePoint3d& anchor, double scale,
                            unsigned long flags, bool flag, double offset)
        : GRxDM2DRetainedContext(target), m_size(size), m_anchor(anchor), m_scale(scale), m_flags(flags), m_flag(flag),
          m_offset(offset)
    {
    }
    unsigned Kind() const override { return 0x400; }
    double Size() const { return m_size; }
    const ZqGePoint3d& Anchor() const { return m_anchor; }
    double Scale() const { return m_scale; }
    unsigned long ContextFlags() const { return m_flags; }
    bool Flag() const { return m_flag; }
    double Offset() const { return m_offset; }

private:
    double m_size;
    ZqGePoint3d m_anchor;
    double m_scale;
    unsigned long m_flags;
    bool m_flag;
    double m_offset;
};

// Items face the viewer.
class NIMBAL_EXPORT GRxDMBillboardContext : public GRxDM2DRetainedContext {
public:
    // The class name a saved cache files the context under.
    static const Nimbal::Objects::UString* InterfaceID() { return Nimbal::Objects::UString::Intern(L"GRxDMBillboardContext"); }
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    GRxDMBillboardContext(GRxDMDrawTarget* target, const ZqGePoint3d& anchor, bool flag)
        : GRxDM2DRetainedContext(target), m_anchor(anchor), m_flag(flag)
    {
    }
    unsigned Kind() const override { return 0x20000; }
    const ZqGePoint3d& Anchor() const { return m_anchor; }
    bool Flag() const { return m_flag; }

private:
    ZqGePoint3d m_anchor;
    bool m_flag;
};

// Items are placed at a point of the view.
class NIMBAL_EXPORT GRxDMViewPlacementContext : public GRxDM2DRetainedContext {
public:
    // The class name a saved cache files the context under.
    static const Nimbal::Objects::UString* InterfaceID() { return Nimbal::Objects::UString::Intern(L"GRxDMViewPlacementContext"); }
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    GRxDMViewPlacementContext(GRxDMDrawTarget* target, const ZqGePoint2d& viewPoint, const ZqGePoint3d& anchor,
                              int placement)
        : GRxDM2DRetainedContext(target), m_viewPoint(viewPoint), m_anchor(anchor), m_placement(placement)
    {
    }
    unsigned Kind() const override { return 0x80000; }
    const ZqGePoint2d& ViewPoint() const { return m_viewPoint; }
    const ZqGePoint3d& Anchor() const { return m_anchor; }
    int Placement() const { return m_placement; }

private:
    ZqGePoint2d m_viewPoint;
    ZqGePoint3d m_anchor;
    int m_placement;
};

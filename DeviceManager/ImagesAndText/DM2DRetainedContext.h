#pragma once
// Screen-space contexts of 2D annotations: what items drawn inside them keep on screen (a
// size, a facing, a placement). Contexts nest through their previous-context link; the chain
// is recomputed for the current view by Compute, outermost first.
#include "Factory/NimbalExport.h"

#include "host/ZqGe.h"
#include "nimbal/Objects.h"

#include <atomic>

class GRxDirectCamera;
class GRxDrawTarget;
class GRxDMDrawTarget;

class NIMBAL_EXPORT GRxDM2DRetainedContext : public Nimbal::Objects::ARefCounted {
public:
    enum : unsigned char {
        kInitialComputeMatrix = 0x1, // the last ComputeMatrix was the constructor's
        kInitialInputMatrix = 0x2,   // the input is still the one taken at creation or copy
    };

    GRxDM2DRetainedContext();
    GRxDM2DRetainedContext(const GRxDM2DRetainedContext& other);
    GRxDM2DRetainedContext& operator=(const GRxDM2DRetainedContext& other);
    ~GRxDM2DRetainedContext() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override;
    virtual int CurObjectCount() const { return 1; }
    virtual void ComputeMatrix(GRxDMDrawTarget* target, bool initial) = 0;
    virtual bool ValuesEqual(GRxDM2DRetainedContext* other) = 0;
    // A new context of the same kind, without a reference added.
    virtual GRxDM2DRetainedContext* Clone() = 0;
    virtual void Copy(const GRxDM2DRetainedContext* source);

    // The logical-context kind that makes this context (0x400, 0x20000, 0x80000).
    virtual unsigned Kind() const = 0;

    const ZqGeMatrix3d& GetInputMatrix() const { return m_input; }
    void SetInputMatrix(const ZqGeMatrix3d& matrix)
    {
        m_input = matrix;
        SetFlag(kInitialInputMatrix, false);
    }
    const ZqGeMatrix3d& GetOutputMatrix() const { return m_output; }
    void SetOutputMatrix(const ZqGeMatrix3d& matrix) { m_output = matrix; }
    const ZqGeMatrix3d& GetPreTransform() const { return m_preTransform; }
    void SetPreTransform(const ZqGeMatrix3d& matrix) { m_preTransform = matrix; }
    const ZqGeMatrix3d& GetLocalTransform() const { return m_local; }
    void SetLocalTransform(const ZqGeMatrix3d& matrix) { m_local = matrix; }
    GRxDM2DRetainedContext* GetPreContext() const { return m_previous.get(); }
    GRxDM2DRetainedContext* PreviousContext() const { return m_previous.get(); }
    void SetFlag(unsigned char mask, bool on) { m_flags = on ? (m_flags | mask) : (m_flags & ~mask); }
    bool IsFlagOn(unsigned char mask) const { return (m_flags & mask) == mask; }
    unsigned char Flags() const { return m_flags; }
    void SetInitialComputeMatrix(bool on) { SetFlag(kInitialComputeMatrix, on); }
    bool GetInitialComputeMatrix() const { return IsFlagOn(kInitialComputeMatrix); }
    bool InitialInputMatrix() const { return IsFlagOn(kInitialInputMatrix); }

    // Links the context to the one it is nested in (held with a reference) and, when there is
    // one, keeps input = previous output x pre-transform.
    void SetPreviousContext(GRxDM2DRetainedContext* previous);
    void InitializePreTransform(GRxDM2DRetainedContext* previous);
    // Recomputes the chain ending here for the current view; `matrix` (in/out) gets the
    // innermost output. With premultiply, the outermost input is taken as matrix x input.
    // Nothing is computed for a chain that loops back on itself.
    void Compute(GRxDMDrawTarget* target, ZqGeMatrix3d& matrix, bool premultiply);
    // The context the chain ending here starts from (this one without a previous context);
    // null when the chain loops.
    GRxDM2DRetainedContext* Outermost() const;

protected:
    explicit GRxDM2DRetainedContext(GRxDMDrawTarget* target);
    // The camera a kind places by: the whole view's while the view is drawn in tiles.
    static const GRxDirectCamera& PlacementCamera(GRxDMDrawTarget* target);

private:
    ZqGeMatrix3d m_input, m_output, m_preTransform, m_local;
    Nimbal::Objects::AutoPtr<GRxDM2DRetainedContext> m_previous;
    unsigned char m_flags = 0;
};

// Items face the viewer about an origin.
class NIMBAL_EXPORT GRxDMBillboardContext : public GRxDM2DRetainedContext {
public:
    GRxDMBillboardContext() = default;
    GRxDMBillboardContext(GRxDMDrawTarget* target, const ZqGePoint3d& origin, bool nonScaling);
    GRxDMBillboardContext(const GRxDMBillboardContext&) = default;
    GRxDMBillboardContext& operator=(const GRxDMBillboardContext&) = default;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override;
    void ComputeMatrix(GRxDMDrawTarget* target, bool initial) override;
    bool ValuesEqual(GRxDM2DRetainedContext* other) override;
    GRxDM2DRetainedContext* Clone() override;
    void Copy(const GRxDM2DRetainedContext* source) override;
    unsigned Kind() const override { return 0x20000; }

    // The billboard matrix for the given model and scale matrices and origin; changes nothing.
    ZqGeMatrix3d GetBillBoardXform(GRxDrawTarget* target, const ZqGeMatrix3d& model, const ZqGeMatrix3d& scale,
                                   const ZqGePoint3d& origin) const;

    const ZqGePoint3d& GetOrigin() const { return m_origin; }
    void SetOrigin(const ZqGePoint3d& origin) { m_origin = origin; }
    bool GetNonScaling() const { return m_nonScaling; }
    void SetNonScaling(bool on) { m_nonScaling = on; }

private:
    ZqGePoint3d m_origin;
    bool m_nonScaling = false;
};

// Items keep their size on screen: a model-space size spans a number of pixels.
class NIMBAL_EXPORT GRxDMNonScalableContext : public GRxDM2DRetainedContext {
public:
    GRxDMNonScalableContext() = default;
    GRxDMNonScalableContext(GRxDMDrawTarget* target, double screenExtent, const ZqGePoint3d& origin,
                            double modelSpaceSize, unsigned long globalScale, bool originSizeAttrEnabled,
                            double initialScale);
    GRxDMNonScalableContext(const GRxDMNonScalableContext&) = default;
    GRxDMNonScalableContext& operator=(const GRxDMNonScalableContext&) = default;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override;
    void ComputeMatrix(GRxDMDrawTarget* target, bool initial) override;
    bool ValuesEqual(GRxDM2DRetainedContext* other) override;
    GRxDM2DRetainedContext* Clone() override;
    void Copy(const GRxDM2DRetainedContext* source) override;
    unsigned Kind() const override { return 0x400; }

    double GetScreenExtent() const { return m_screenExtent; }
    void SetScreenExtent(double extent) { m_screenExtent = extent; }
    const ZqGePoint3d& GetOrigin() const { return m_origin; }
    void SetOrigin(const ZqGePoint3d& origin) { m_origin = origin; }
    double GetModelSpaceSize() const { return m_modelSpaceSize; }
    void SetModelSpaceSize(double size) { m_modelSpaceSize = size; }
    unsigned GetGlobalScale() const { return m_globalScale; }
    void SetGlobalScale(unsigned index) { m_globalScale = index; }
    bool GetOriginSizeAttrEnabled() const { return m_originSizeAttrEnabled; }
    void SetOriginSizeAttrEnabled(bool on) { m_originSizeAttrEnabled = on; }

private:
    double m_screenExtent = 0.0;
    ZqGePoint3d m_origin;
    double m_modelSpaceSize = 0.0;
    unsigned m_globalScale = 0;
    bool m_originSizeAttrEnabled = false;
    double m_initialScale = 0.0; // the constructor's computation only
};

// Items are pinned to a pixel position measured from a corner of the viewport.
class NIMBAL_EXPORT GRxDMViewPlacementContext : public GRxDM2DRetainedContext {
public:
    GRxDMViewPlacementContext() = default;
    GRxDMViewPlacementContext(GRxDMDrawTarget* target, const ZqGePoint2d& screenPoint, const ZqGePoint3d& anchor,
                              int corner);
    GRxDMViewPlacementContext(const GRxDMViewPlacementContext&) = default;
    GRxDMViewPlacementContext& operator=(const GRxDMViewPlacementContext&) = default;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override;
    void ComputeMatrix(GRxDMDrawTarget* target, bool initial) override;
    bool ValuesEqual(GRxDM2DRetainedContext* other) override;
    GRxDM2DRetainedContext* Clone() override;
    void Copy(const GRxDM2DRetainedContext* source) override;
    unsigned Kind() const override { return 0x80000; }
    virtual ZqGePoint2d GetScreenPoint() const { return m_screenPoint; }
    virtual ZqGePoint3d GetAnchor() const { return m_anchor; }

    void GenerateModelingMatrix(GRxDMDrawTarget* target, ZqGePoint2d& screenPoint, ZqGePoint3d& anchor,
                                ZqGeMatrix3d& result);
    void SetScreenPoint(const ZqGePoint2d& point) { m_screenPoint = point; }
    void SetAnchor(const ZqGePoint3d& anchor) { m_anchor = anchor; }
    int GetCorner() const { return m_corner; }

private:
    ZqGePoint2d m_screenPoint;
    ZqGePoint3d m_anchor;
    int m_corner = 0;
};

// The process-wide screen-space and actual-image scales (three each, 1.0 until the host sets
// them). Each value is an atomic double so that a drawing thread reads it whole.
class NIMBAL_EXPORT GRxDM2DRetainedManager {
public:
    GRxDM2DRetainedManager();
    GRxDM2DRetainedManager(const GRxDM2DRetainedManager& other);
    GRxDM2DRetainedManager& operator=(const GRxDM2DRetainedManager& other);
    virtual ~GRxDM2DRetainedManager() = default;

    static GRxDM2DRetainedManager& Instance();
    double GetScreenSpaceScale(int index) const;
    void SetScreenSpaceScale(int index, double value);
    double GetActualImageScale(int index) const;
    void SetActualImageScale(int index, double value);

private:
    std::atomic<double> m_screenSpaceScale[3];
    std::atomic<double> m_actualImageScale[3];
};

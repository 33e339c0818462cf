#pragma once
// The view a line item was recorded in, kept so that the item can size, dash and outline
// its line at realize time without a draw target.
#include "Factory/NimbalExport.h"

#include "host/GRxCamera.h"
#include "host/GRxColor.h"
#include "host/GRxLineStyle.h"
#include "host/ZqGe.h"
#include "win/Afx.h"

#include <array>
#include <cstdint>

// x = viewport left, y = device height minus viewport bottom, width, height.
using DMDeviceViewport = std::array<std::int32_t, 4>;
// Sixteen bytes that nothing gives a meaning; Clone carries them.
using DMReservedValue = std::array<std::uint8_t, 16>;

// Getters answer the address of the value (null from a referencing context not yet pointed);
// setters take the address of the value to copy (owning form) or to point at (referencing form).
class NIMBAL_EXPORT DMCurveLineContext {
public:
    enum : std::uint8_t {
        kProjectionTerm = 0x1,
        kDrawAsFatLine = 0x2,
        kDrawAsHiddenLine = 0x4,
    };

    DMCurveLineContext() = default;
    DMCurveLineContext(const DMCurveLineContext&) = default;
    DMCurveLineContext& operator=(const DMCurveLineContext&) = default;
    virtual ~DMCurveLineContext() = default;

    virtual const GRxLineStyle* GetLineStyle() const = 0;
    virtual void SetLineStyle(const GRxLineStyle* style) = 0;
    virtual const ZqGeMatrix3d* GetModelingMatrix() const = 0;
    virtual void SetModelingMatrix(const ZqGeMatrix3d* matrix) = 0;
    virtual const ZqGeMatrix3d* GetDeviceMatrix() const = 0;
    virtual void SetDeviceMatrix(const ZqGeMatrix3d* matrix) = 0;
    virtual const ZqGeMatrix3d* GetProjectionMatrix() const = 0;
    virtual void SetProjectionMatrix(const ZqGeMatrix3d* matrix) = 0;
    virtual const GRxDirectCamera* GetCamera() const = 0;
    virtual void SetCamera(const GRxDirectCamera* camera) = 0;
    virtual const CRect* GetViewport() const = 0;
    virtual void SetViewport(const CRect* viewport) = 0;
    virtual const DMReservedValue* GetReservedValue() const = 0;
    virtual void SetReservedValue(const DMReservedValue* value) = 0;
    virtual bool GetHasProjTermInModelingMatrix() const { return (m_flags & kProjectionTerm) != 0; }
    virtual void SetHasProjTermInModelingMatrix(bool on) { SetFlag(kProjectionTerm, on); }
    virtual const ZqGeMatrix3d* GetViewProjectionMatrix() const = 0;
    virtual void SetViewProjectionMatrix(const ZqGeMatrix3d* matrix) = 0;
    virtual const ZqGeMatrix3d* GetInverseViewProjectionMatrix() const = 0;
    virtual void SetInverseViewProjectionMatrix(const ZqGeMatrix3d* matrix) = 0;
    virtual const DMDeviceViewport* GetDeviceViewport() const = 0;
    virtual void SetDeviceViewport(const DMDeviceViewport* viewport) = 0;
    virtual bool IsEnableDrawAsFatLine() const { return (m_flags & kDrawAsFatLine) != 0; }
    virtual void EnableDrawAsFatLine(bool on) { SetFlag(kDrawAsFatLine, on); }
    virtual bool IsEnableDrawAsHiddenLine() const { return (m_flags & kDrawAsHiddenLine) != 0; }
    virtual void EnableDrawAsHiddenLine(bool on) { SetFlag(kDrawAsHiddenLine, on); }
    // Takes the other context's values in this context's own way; answers this context.
    virtual DMCurveLineContext* Clone(const DMCurveLineContext& other);

    std::uint8_t Flags() const { return m_flags; }

private:
    void SetFlag(std::uint8_t mask, bool on) { m_flags = on ? (m_flags | mask) : (m_flags & ~mask); }

    std::uint8_t m_flags = kDrawAsFatLine;
};

// Keeps its own copies of the view's values.
class NIMBAL_EXPORT DMUnRefCurveLineContext : public DMCurveLineContext {
public:
    DMUnRefCurveLineContext() = default;
    DMUnRefCurveLineContext(const DMUnRefCurveLineContext& other) : DMCurveLineContext() { Clone(other); }
    DMUnRefCurveLineContext& operator=(const DMUnRefCurveLineContext& other)
    {
        Clone(other);
        return *this;
    }

    const GRxLineStyle* GetLineStyle() const override { return &m_lineStyle; }
    void SetLineStyle(const GRxLineStyle* style) override { Copy(m_lineStyle, style); }
    const ZqGeMatrix3d* GetModelingMatrix() const override { return &m_modeling; }
    void SetModelingMatrix(const ZqGeMatrix3d* matrix) override { Copy(m_modeling, matrix); }
    const ZqGeMatrix3d* GetDeviceMatrix() const override { return &m_device; }
    void SetDeviceMatrix(const ZqGeMatrix3d* matrix) override { Copy(m_device, matrix); }
    const ZqGeMatrix3d* GetProjectionMatrix() const override { return &m_projection; }
    void SetProjectionMatrix(const ZqGeMatrix3d* matrix) override { Copy(m_projection, matrix); }
    const GRxDirectCamera* GetCamera() const override { return &m_camera; }
    void SetCamera(const GRxDirectCamera* camera) override { Copy(m_camera, camera); }
    const CRect* GetViewport() const override { return &m_viewport; }
    void SetViewport(const CRect* viewport) override { Copy(m_viewport, viewport); }
    const DMReservedValue* GetReservedValue() const override { return &m_reserved; }
    void SetReservedValue(const DMReservedValue* value) override { Copy(m_reserved, value); }
    const ZqGeMatrix3d* GetViewProjectionMatrix() const override { return &m_viewProjection; }
    void SetViewProjectionMatrix(const ZqGeMatrix3d* matrix) override { Copy(m_viewProjection, matrix); }
    const ZqGeMatrix3d* GetInverseViewProjectionMatrix() const override { return &m_inverseViewProjection; }
    void SetInverseViewProjectionMatrix(const ZqGeMatrix3d* matrix) override { Copy(m_inverseViewProjection, matrix); }
    const DMDeviceViewport* GetDeviceViewport() const override { return &m_deviceViewport; }
    // A null source clears the value and is logged as an invalid parameter.
    void SetDeviceViewport(const DMDeviceViewport* viewport) override;
    DMCurveLineContext* Clone(const DMCurveLineContext& other) override;

private:
    template <class T>
    static void Copy(T& into, const T* from)
    {
        if (from)
            into = *from;
    }

    GRxDirectCamera m_camera;
    GRxLineStyle m_lineStyle;
    DMReservedValue m_reserved{};
    CRect m_viewport;
    ZqGeMatrix3d m_modeling, m_device, m_projection;
    DMDeviceViewport m_deviceViewport{};
    ZqGeMatrix3d m_inverseViewProjection, m_viewProjection;
};

// Points at values that its owner keeps alive; it frees nothing.
class NIMBAL_EXPORT DMRefCurveLineContext : public DMCurveLineContext {
public:
    const GRxLineStyle* GetLineStyle() const override { return m_lineStyle; }
    void SetLineStyle(const GRxLineStyle* style) override { m_lineStyle = style; }
    const ZqGeMatrix3d* GetModelingMatrix() const override { return m_modeling; }
    void SetModelingMatrix(const ZqGeMatrix3d* matrix) override { m_modeling = matrix; }
    const ZqGeMatrix3d* GetDeviceMatrix() const override { return m_device; }
    void SetDeviceMatrix(const ZqGeMatrix3d* matrix) override { m_device = matrix; }
    const ZqGeMatrix3d* GetProjectionMatrix() const override { return m_projection; }
    void SetProjectionMatrix(const ZqGeMatrix3d* matrix) override { m_projection = matrix; }
    const GRxDirectCamera* GetCamera() const override { return m_camera; }
    void SetCamera(const GRxDirectCamera* camera) override { m_camera = camera; }
    const CRect* GetViewport() const override { return m_viewport; }
    void SetViewport(const CRect* viewport) override { m_viewport = viewport; }
    const DMReservedValue* GetReservedValue() const override { return m_reserved; }
    void SetReservedValue(const DMReservedValue* value) override { m_reserved = value; }
    const ZqGeMatrix3d* GetViewProjectionMatrix() const override { return m_viewProjection; }
    void SetViewProjectionMatrix(const ZqGeMatrix3d* matrix) override { m_viewProjection = matrix; }
    const ZqGeMatrix3d* GetInverseViewProjectionMatrix() const override { return m_inverseViewProjection; }
    void SetInverseViewProjectionMatrix(const ZqGeMatrix3d* matrix) override { m_inverseViewProjection = matrix; }
    const DMDeviceViewport* GetDeviceViewport() const override { return m_deviceViewport; }
    void SetDeviceViewport(const DMDeviceViewport* viewport) override { m_deviceViewport = viewport; }
    DMCurveLineContext* Clone(const DMCurveLineContext& other) override;

private:
    const GRxDirectCamera* m_camera = nullptr;
    const GRxLineStyle* m_lineStyle = nullptr;
    const DMReservedValue* m_reserved = nullptr;
    const CRect* m_viewport = nullptr;
    const ZqGeMatrix3d* m_modeling = nullptr;
    const ZqGeMatrix3d* m_device = nullptr;
    const ZqGeMatrix3d* m_projection = nullptr;
    const DMDeviceViewport* m_deviceViewport = nullptr;
    const ZqGeMatrix3d* m_inverseViewProjection = nullptr;
    const ZqGeMatrix3d* m_viewProjection = nullptr;
};

// The draw state, other than the view, captured with a curve or line as it enters a list.
struct NIMBAL_EXPORT CurveRenderContext {
    bool slicing = false;
    bool transparency = false;
    float lineWidth = 1.0f;
    bool materialMode = false; // true: the material applies, else the colour
    GRxColor color{0.0f, 0.0f, 0.0f, 0.0f};
    GRxMaterial material;
    GRxLineStyle lineStyle;
    bool clipping = false;

    // Whether items of the two records may be consolidated: clipping and the other
    // record's material mode are not compared.
    bool DrawsAlike(const CurveRenderContext& other) const;
};

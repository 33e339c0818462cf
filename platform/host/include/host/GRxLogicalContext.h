#pragma once
// The host's typed context object, carried into a draw target by ApplyLogicalContext. Types 1
// to 20; what the data points to depends on the type (a wide string, an interned name, a
// 32-bit word, a float, a list of 32-bit values).
#include "host/ZqGe.h"

#include <string>
#include <vector>

class GRxLogicalContext {
public:
    GRxLogicalContext() = default;
    GRxLogicalContext(int type, void* data) : m_type(type), m_data(data) {}
    virtual ~GRxLogicalContext() = default;

    virtual int GetType() const { return m_type; }
    virtual void* GetData() const { return m_data; }

    // The record of types 4 and 19.
    std::wstring m_string;
    void* m_hostObject = nullptr;
    float m_value = -1.0f;
    bool m_invert = false;

    // The 2D retained context of type 7: the kind (0x400, 0x20000, 0x80000) and its fields.
    unsigned m_kind = 0;
    double m_doubles[3] = {0.0, 0.0, 0.0};
    ZqGePoint3d m_point;
    ZqGePoint2d m_point2d;
    unsigned m_word = 0;
    bool m_flag = false;
    virtual ZqGePoint2d GetFirstPoint() const { return m_point2d; }
    virtual ZqGePoint3d GetSecondPoint() const { return m_point; }

private:
    int m_type = 0;
    void* m_data = nullptr;
};

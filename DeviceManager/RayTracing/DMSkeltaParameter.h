/*
 * Gives shader parameters a typed value next to the texture link they inherit, and generates their
 * accessors by macro. A class that uses SKELTA_PARAMETER gets the member with its default and the
 * functions around it, and is left in a public section afterwards. Value and link are independent:
 * setting one leaves the other alone, while the generated clear_ resets both. The larger member
 * functions are compiled in one source file for the five types declared extern here.
 */
#pragma once
#include "Factory/NimbalExport.h"

#include "nimbal/Skelta.h"

// The typed parameter of the shader interface, compiled here for the value types the
// library's shaders take.
namespace Nimbal::SkeltaShaderInterface {

// Holds its value by copy; the linked texture is kept by the base class and reached through its
// functions.
template <class T>
class NIMBAL_EXPORT Parameter : public AParameter {
public:
    // The value is value-initialized through m_value{}, so a bool starts false and a float at 0.
    // The macro does not use this constructor; it passes the default.
    Parameter() = default;
    explicit Parameter(const T& value) : m_value(value) {}
    // The link is dropped while the base part is still alive.
    ~Parameter() override { clearLinkedTexture(); }

    // Returns false when the other parameter's type has nothing to give this one.
    bool copyFrom(const AParameter& other) override;
    UnicodeString toString() const override;
    // False when the adapter gives no value. The target unit matters for float only; the other
    // types ignore it.
    bool readFrom(const AssetAdapter& adapter, int targetUnit) override;

    // The reference is to the member itself, so it shows later changes and must not outlive the
    // parameter.
    const T& value() const { return m_value; }
    void setValue(const T& value) { m_value = value; }

private:
    T m_value{};
};

// These lines stop including files from instantiating the class themselves. A type missing from
// the list has no bodies for copyFrom, toString and readFrom to link against.
extern template class Parameter<bool>;
extern template class Parameter<float>;
extern template class Parameter<skti::Vec3f>;
extern template class Parameter<skti::Mat3f>;
extern template class Parameter<skti::Mat4f>;

} // namespace Nimbal::SkeltaShaderInterface

// The accessor family of one parameter: get_, set_ (the value only), clear_ (the default and
// no linked texture) and the linked-texture members. Declares the parameter member m_<Name>
// holding the default.
#define SKELTA_PARAMETER(Type, Name, ...)                                                                              \
public:                                                                                                                \
    const Type& get_##Name() const { return m_##Name.value(); }                                                        \
    void set_##Name(const Type& value) { m_##Name.setValue(value); }                                                   \
    void clear_##Name()                                                                                                \
    {                                                                                                                  \
        m_##Name.setValue(Type(__VA_ARGS__));                                                                          \
        m_##Name.clearLinkedTexture();                                                                                 \
    }                                                                                                                  \
    SKELTA_LINKED_TEXTURE(Name)                                                                                        \
                                                                                                                       \
protected:                                                                                                             \
    ::Nimbal::SkeltaShaderInterface::Parameter<Type> m_##Name{Type(__VA_ARGS__)};                                      \
                                                                                                                       \
public:

// Separate from SKELTA_PARAMETER so that a class can use it for a texture-only member, as
// GRxSkeltaIBLBackdrop does with mTexture; that class must declare m_<Name> itself. The functions
// take the access level in force where the macro stands. SKELTA_PARAMETER may name it before this
// definition because macros are expanded where they are used.
#define SKELTA_LINKED_TEXTURE(Name)                                                                                    \
    ::Nimbal::SkeltaShaderInterface::TextureInfo* get_linked_texture_##Name() const                                    \
    {                                                                                                                  \
        return m_##Name.linkedTexture();                                                                               \
    }                                                                                                                  \
    bool has_linked_texture_##Name() const { return m_##Name.linkedTexture() != nullptr; }                             \
    void set_linked_texture_##Name(::Nimbal::SkeltaShaderInterface::TextureInfo* texture)                              \
    {                                                                                                                  \
        m_##Name.setLinkedTexture(texture);                                                                            \
    }                                                                                                                  \
    void clear_linked_texture_##Name() { m_##Name.clearLinkedTexture(); }

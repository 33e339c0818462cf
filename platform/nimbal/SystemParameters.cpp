/*
 * Maps shader parameter names to callbacks that supply their values. Add fills one shared list
 * guarded by a mutex, Names reports it in order, and Evaluate looks a name up and lets its
 * callback write into a SystemParameterValue, for instance with SetFloats.
 */
#include "nimbal/SystemParameters.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace Nimbal::Devices {
namespace {
struct Registry {
    std::mutex lock;
    std::vector<std::pair<const UString*, SystemParameterCallback>> entries; // in the order added
};
Registry& R()
{
    static Registry registry;
    return registry;
}
} // namespace

void SystemParameterValue::SetFloats(const float* values, int count)
{
    m_kind = Kind::kFloats;
    // Null values count as zero floats, a count of 6 becomes 4, and slots past the count stay 0.
    m_floatCount = values ? std::clamp(count, 0, 4) : 0;
    m_floats = {};
    std::copy(values, values + m_floatCount, m_floats.begin());
}

bool SystemShaderParameters::Add(const UString* name, SystemParameterCallback callback)
{
    if (!name || !callback)
        return false;
    std::lock_guard lock(R().lock);
    for (auto& [known, call] : R().entries)
        if (known == name) {
            // Replacing in place keeps the name unique and its position unchanged.
            call = callback;
            return true;
        }
    R().entries.emplace_back(name, callback);
    return true;
}

std::vector<const UString*> SystemShaderParameters::Names()
{
    std::lock_guard lock(R().lock);
    std::vector<const UString*> names;
    for (const auto& entry : R().entries)
        names.push_back(entry.first);
    return names;
}

bool SystemShaderParameters::Evaluate(const UString* name, ADrawContext* context, SystemParameterValue& value)
{
    // The callback is copied out and run after the lock is dropped, so it may itself call Add or
    // Names.
    SystemParameterCallback callback = nullptr;
    {
        std::lock_guard lock(R().lock);
        for (const auto& [known, call] : R().entries)
            if (known == name)
                callback = call;
    }
    if (!callback)
        return false;
    callback(context, value);
    return true;
}

} // namespace Nimbal::Devices

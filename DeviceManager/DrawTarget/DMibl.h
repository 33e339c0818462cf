#pragma once
#include "Factory/NimbalExport.h"

#include <map>
#include <string>

// Keeps the image-based-lighting maps generated for environment images.
class NIMBAL_EXPORT GRxIBLManager {
public:
    std::size_t ItemCount() const { return m_itemsByPath.size(); }

private:
    std::map<std::wstring, void*> m_itemsByPath;
};

#pragma once
// Stand-in for the MaterialX converter library: only its options record and the converter
// object that the asset platform keeps.
#include <string>

namespace zmt::MaterialTranslation {

struct ConverterOptions {
    std::string outputFolder;
    int textureSize = 1024;
    bool bakeTextures = false;
    bool flattenGraph = false;
    bool embedImages = false;
    bool dumpMaterialX = false;
    bool verbose = false;
    int shaderVersionMajor = 2;
    int shaderVersionMinor = 2;
    int precision = 0;
};

class MaterialXConverter {
public:
    explicit MaterialXConverter(const ConverterOptions& options);
    const ConverterOptions& Options() const { return m_options; }

private:
    ConverterOptions m_options;
};

} // namespace zmt::MaterialTranslation

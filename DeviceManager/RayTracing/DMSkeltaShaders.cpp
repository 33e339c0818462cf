/*
 * Loads the ray-tracing shader sources from disk and hands each one by name to the shader factory.
 * RegisterSkeltaShaders picks the folder and walks a fixed table; RegisterSkeltaShaderFile reads
 * one whole file into a temporary buffer, registers it and frees the buffer. A file that fails to
 * load does not stop the rest of the table.
 */
#include "RayTracing/DMSkeltaShaders.h"

#include "host/UTxUtil.h"
#include "win/Windows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

bool RegisterSkeltaShaderFile(Nimbal::SkeltaShaderInterface::ShaderFactory* factory, const wchar_t* path,
                              const char* shaderName)
{
    if (!factory || !path)
        return false;
    std::wstring file = path;
    std::replace(file.begin(), file.end(), L'\\', L'/');
    std::FILE* in = std::fopen(Win::ToUtf8(file).c_str(), "r");
    if (!in)
        return false;
    std::fseek(in, 0, SEEK_END);
    long size = std::ftell(in);
    std::rewind(in);
    if (size < 0) {
        std::fclose(in);
        return false;
    }
    // The extra byte holds the terminating zero, so an empty file still gives a valid, empty
    // string.
    char* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
    if (!text) {
        std::fclose(in);
        return false;
    }
    std::size_t read = std::fread(text, 1, static_cast<std::size_t>(size), in);
    // In text mode the C runtime may shorten line ends while reading, so the terminator goes after
    // the bytes really read, not at size.
    text[read] = '\0';
    factory->RegisterShader(shaderName, text);
    std::fclose(in);
    std::free(text);
    return true;
}

void RegisterSkeltaShaders()
{
    auto* factory = Nimbal::SkeltaShaderInterface::AShader::shaderFactory();
    // A developer's host reads the sources being edited in the source tree.
    const std::wstring folder =
        UTxUtil::IsDevelopment() ? Win::FromUtf8(NIMBAL_SKELTA_SOURCE_FOLDER)
                                 : UTxUtil::AddPaths(UTxUtil::GetThisUTxDirectoryName(), L"Effects\\Shaders\\Skelta\\");
    static const struct {
        const wchar_t* file;
        const char* name;
    } kShaders[] = {
        {L"common.sksl", "Common"},
        {L"CBXBackdrop.sksl", "CBXBackdrop"},
        {L"CBXBackground.sksl", "CBXBackground"},
        {L"CBXBasicMaterial.sksl", "CBXBasicMaterial"},
        {L"CBXDecalTexture.sksl", "CBXDecalTexture"},
        {L"CBXGroundPlane.sksl", "CBXGroundPlane"},
        {L"CBXThreadTexture.sksl", "CBXThreadTexture"},
        {L"Ward.sksl", "Ward"},
    };
    for (const auto& shader : kShaders)
        RegisterSkeltaShaderFile(factory, (folder + shader.file).c_str(), shader.name);
}

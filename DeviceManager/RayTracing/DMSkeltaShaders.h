#pragma once
#include "Factory/NimbalExport.h"

#include "nimbal/Skelta.h"

// Registers the ray-tracing shader sources shipped under Effects/Shaders/Skelta/.
NIMBAL_EXPORT void RegisterSkeltaShaders();
NIMBAL_EXPORT bool RegisterSkeltaShaderFile(Nimbal::SkeltaShaderInterface::ShaderFactory* factory, const wchar_t* path,
                                            const char* shaderName);

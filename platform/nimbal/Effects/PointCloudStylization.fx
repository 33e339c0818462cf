// The graphics system's point-cloud stylization effect, as the stand-in compiles it: one
// technique per stylization type, in a form that widens each point into a square with a
// geometry shader and a form without one ("NoGS") for one-pixel points. The intensity ramp
// has no NoGS form. The stand-in's draw manager decodes the packed points itself from the
// parameters below; the shader bodies only name what each stage reads.

float4 gLimitBoxPlanes[6];
float gLimitBoxBorders[6];
int gLimitPlaneCount = 6;
float4 gLimitBoxColor = {1, 1, 0, 1};
bool gHighLightIntersect = false;
bool gLimitBoxShowOut = false;
bool gInvertLimitBox = false;
float3 gLocale = {0, 0, 0};
int gPointSize = 1;
int gMaxPointSize = 8;
int gMinPointSize = 1;
float gGlossiness = 4.0;
bool gSpecularEnable = false;
float4 gEdgeColor = {1, 0, 0, 0.7};
float4 gPointColor = {1, 1, 1, 1};
Texture2D gRegionTex;
int gRegionCount = 64;
float gRegionScale = 1.0;
float gRegionFactor = 0.5;
bool gForceTrueColor = false;
float gRootRadius = 1.0;
int gMaxDepth = 0;
float4 gScanColor = {1, 1, 1, 0.7};
bool gScanHighLight = false;
float4x4 gScanMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
float3 gLowLeft = {0, 0, 0};
int gGlobalRegionIndex = 0;
Texture2D gNormalTex;
SamplerState gPointSampler;

struct VS_INPUT
{
    float2 PackedPosition : TEXCOORD0;
    float PackedAttributes : TEXCOORD5;
    float4 Color : COLOR0;
};

struct VS_OUTPUT
{
    float4 Position : SV_Position;
    float4 Color : COLOR0;
};

VS_OUTPUT VS_PackedPoint(VS_INPUT input)
{
    VS_OUTPUT output;
    output.Position = mul(float4(gLowLeft, 1.0), gScanMatrix);
    output.Color = input.Color;
    return output;
}

void GS_PointSprite(point VS_OUTPUT input[1], inout TriangleStream<VS_OUTPUT> stream)
{
    stream.Append(input[0]);
}

float4 PS_SimpleColor(VS_OUTPUT input) : SV_Target
{
    return input.Color;
}

float4 PS_TrueColor(VS_OUTPUT input) : SV_Target
{
    return input.Color;
}

float4 PS_SingleColor(VS_OUTPUT input) : SV_Target
{
    return input.Color;
}

float4 PS_NormalRamp(VS_OUTPUT input) : SV_Target
{
    return input.Color;
}

float4 PS_HeightRamp(VS_OUTPUT input) : SV_Target
{
    return input.Color;
}

float4 PS_LODRamp(VS_OUTPUT input) : SV_Target
{
    return input.Color;
}

float4 PS_IntensityRamp(VS_OUTPUT input) : SV_Target
{
    return input.Color;
}

float4 PS_ClassificationRamp(VS_OUTPUT input) : SV_Target
{
    return input.Color;
}

technique11 RenderSimpleColor
{
    pass P0
    {
        SetVertexShader(CompileShader(vs_5_0, VS_PackedPoint()));
        SetGeometryShader(CompileShader(gs_5_0, GS_PointSprite()));
        SetPixelShader(CompileShader(ps_5_0, PS_SimpleColor()));
    }
}

technique11 RenderTrueColor
{
    pass P0
    {
        SetVertexShader(CompileShader(vs_5_0, VS_PackedPoint()));
        SetGeometryShader(CompileShader(gs_5_0, GS_PointSprite()));
        SetPixelShader(CompileShader(ps_5_0, PS_TrueColor()));
    }
}

technique11 RenderSingleColor
{
    pass P0
    {
        SetVertexShader(CompileShader(vs_5_0, VS_PackedPoint()));
        SetGeometryShader(CompileShader(gs_5_0, GS_PointSprite()));
        SetPixelShader(CompileShader(ps_5_0, PS_SingleColor()));
    }
}

technique11 RenderNormalRamp
{
    pass P0
    {
        SetVertexShader(CompileShader(vs_5_0, VS_PackedPoint()));
        SetGeometryShader(CompileShader(gs_5_0, GS_PointSprite()));
        SetPixelShader(CompileShader(ps_5_0, PS_NormalRamp()));
    }
}

technique11 RenderHeightRamp
{
    pass P0
    {
        SetVertexShader(CompileShader(vs_5_0, VS_PackedPoint()));
        SetGeometryShader(CompileShader(gs_5_0, GS_PointSprite()));
        SetPixelShader(CompileShader(ps_5_0, PS_HeightRamp()));
    }
}

technique11 RenderLODRamp
{
    pass P0
    {
        SetVertexShader(CompileShader(vs_5_0, VS_PackedPoint()));
        SetGeometryShader(CompileShader(gs_5_0, GS_PointSprite()));
        SetPixelShader(CompileShader(ps_5_0, PS_LODRamp()));
    }
}

technique11 RenderIntensityRamp
{
    pass P0
    {
        SetVertexShader(CompileShader(vs_5_0, VS_PackedPoint()));
        SetGeometryShader(CompileShader(gs_5_0, GS_PointSprite()));
        SetPixelShader(CompileShader(ps_5_0, PS_IntensityRamp()));
    }
}

technique11 RenderClassificationRamp
{
    pass P0
    {
        SetVertexShader(CompileShader(vs_5_0, VS_PackedPoint()));
        SetGeometryShader(CompileShader(gs_5_0, GS_PointSprite()));
        SetPixelShader(CompileShader(ps_5_0, PS_ClassificationRamp()));
    }
}

technique11 RenderSimpleColorNoGS
{
    pass P0
    {
        SetVertexShader(CompileShader(vs_5_0, VS_PackedPoint()));
        SetGeometryShader(NULL);
        SetPixelShader(CompileShader(ps_5_0, PS_SimpleColor()));
    }
}

technique11 RenderTrueColorNoGS
{
    pass P0
    {
        SetVertexShader(CompileShader(vs_5_0, VS_PackedPoint()));
        SetGeometryShader(NULL);
        SetPixelShader(CompileShader(ps_5_0, PS_TrueColor()));
    }
}

technique11 RenderSingleColorNoGS
{
    pass P0
    {
        SetVertexShader(CompileShader(vs_5_0, VS_PackedPoint()));
        SetGeometryShader(NULL);
        SetPixelShader(CompileShader(ps_5_0, PS_SingleColor()));
    }
}

technique11 RenderNormalRampNoGS
{
    pass P0
    {
        SetVertexShader(CompileShader(vs_5_0, VS_PackedPoint()));
        SetGeometryShader(NULL);
        SetPixelShader(CompileShader(ps_5_0, PS_NormalRamp()));
    }
}

technique11 RenderHeightRampNoGS
{
    pass P0
    {
        SetVertexShader(CompileShader(vs_5_0, VS_PackedPoint()));
        SetGeometryShader(NULL);
        SetPixelShader(CompileShader(ps_5_0, PS_HeightRamp()));
    }
}

technique11 RenderLODRampNoGS
{
    pass P0
    {
        SetVertexShader(CompileShader(vs_5_0, VS_PackedPoint()));
        SetGeometryShader(NULL);
        SetPixelShader(CompileShader(ps_5_0, PS_LODRamp()));
    }
}

technique11 RenderClassificationRampNoGS
{
    pass P0
    {
        SetVertexShader(CompileShader(vs_5_0, VS_PackedPoint()));
        SetGeometryShader(NULL);
        SetPixelShader(CompileShader(ps_5_0, PS_ClassificationRamp()));
    }
}

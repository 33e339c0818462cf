// The library's basic effect: the parameters, vertex input and entry points shared by every
// vertex format. A file defines its format (HAS_NORMAL, HAS_COLOR, HAS_COLOR4F, HAS_TEXCOORD),
// EFFECT_FILE when it is compiled as a whole effect (WIDE_LINE_FILE for the wide-line file),
// and includes this file.

float4 EmissiveColor = {0, 0, 0, 1};
float4 AmbientColor = {0, 0, 0, 1};
float4 DiffuseColor = {1, 1, 1, 1};
float4 SpecularColor = {1, 1, 1, 1};
float4 Miscellaneous = {1, 1, 0, 0}; // glossiness, opacity, reflection blend, alpha-test reference
bool ClippingPlaneFlag = false;
bool LightEnable = true;

#ifdef DIFFUSE_TEXTURE
Texture2D DiffuseTexture;
float4x4 DiffuseTexCoordTransMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
bool TextureOnOff = true;
float4 AverageColor = {1, 1, 1, 1};
int TexCoordMode = 0;
int TexOpMode = 0;
SamplerState DiffuseSampler;
SamplerState CubeDiffuseSampler;
#endif

#ifdef BUMP_TEXTURE
Texture2D BumpTexture;
float4x4 BumpTexCoordTransMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
float2 InverseBumpMapSize = {0.00390625, 0.00390625};
SamplerState BumpSampler;
float BumpAmount = 1.0;
#endif

#ifdef ENVIRONMENT_TEXTURE
TextureCube ReflectionMap;
float4x4 ReflectionMapTransMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
#endif

float4x4 WorldViewProjection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
float2 ViewportSize = {1, 1};

struct VS_INPUT
{
    float3 Position : POSITION;
#ifdef HAS_NORMAL
    float3 Normal : NORMAL;
#endif
#ifdef HAS_COLOR
    uint Color : COLOR0;
#endif
#ifdef HAS_COLOR4F
    float4 Color : COLOR0;
#endif
#ifdef HAS_TEXCOORD
    float2 TexCoord : TEXCOORD0;
#endif
};

struct VS_OUTPUT
{
    float4 Position : SV_Position;
    float4 Color : COLOR0;
    float2 TexCoord : TEXCOORD0;
};

float4 VertexColour(VS_INPUT input)
{
#ifdef HAS_COLOR
    return float4((input.Color >> 16 & 255) / 255.0, (input.Color >> 8 & 255) / 255.0, (input.Color & 255) / 255.0,
                  (input.Color >> 24 & 255) / 255.0);
#else
#ifdef HAS_COLOR4F
    return input.Color;
#else
    return float4(EmissiveColor.rgb, Miscellaneous.y);
#endif
#endif
}

VS_OUTPUT VS_CalbrixBasic(VS_INPUT input)
{
    VS_OUTPUT output;
    output.Position = mul(float4(input.Position, 1.0), WorldViewProjection);
#ifdef FIX_Z
    output.Position.z = 0.0;
#endif
    output.Color = VertexColour(input);
#ifdef HAS_TEXCOORD
    output.TexCoord = input.TexCoord;
#else
    output.TexCoord = float2(0, 0);
#endif
    return output;
}

float4 PS_CalbrixBasic(VS_OUTPUT input) : SV_Target
{
    float4 colour = input.Color;
#ifdef DIFFUSE_TEXTURE
    if (TextureOnOff)
        colour *= DiffuseTexture.Sample(DiffuseSampler, input.TexCoord);
#endif
    clip(colour.a - Miscellaneous.w);
    return colour;
}

#ifdef EFFECT_FILE
#ifndef WIDE_LINE_FILE
technique10 CalbrixBasic
{
        pass P0
        {
            SetVertexShader(CompileShader(vs_4_0, VS_CalbrixBasic()));
            SetPixelShader(CompileShader(ps_4_0, PS_CalbrixBasic()));
        }
}
#endif
#endif

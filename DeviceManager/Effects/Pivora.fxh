// The navigation widget's shader: flat-coloured parts, the selected and the closest part in
// their own colours, labels in the text colour, an optional face texture and its hover
// overlay. A file defines EFFECT_FILE when it is compiled as a whole effect and includes this.

float4 Color = {1, 1, 1, 1};
float4 ColorSelected = {1, 1, 1, 1};
float4 ColorClosest = {1, 1, 1, 1};
float4 ColorText = {1, 1, 1, 1};
int RenderType = -1;       // 0 parts, 1 labels, 2 textured faces
int ObjectIDSelected = -1;
int ObjectIDClosest = -1;
bool HasTexture = true;
Texture2D Texture;
Texture2D TextureOver;
SamplerState TextureSampler;

float4x4 WorldViewProjection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
int ObjectID = -1;

struct VS_INPUT
{
    float3 Position : POSITION;
    float2 TexCoord : TEXCOORD0;
};

struct VS_OUTPUT
{
    float4 Position : SV_Position;
    float2 TexCoord : TEXCOORD0;
};

VS_OUTPUT VS_Pivora(VS_INPUT input)
{
    VS_OUTPUT output;
    output.Position = mul(float4(input.Position, 1.0), WorldViewProjection);
    output.TexCoord = input.TexCoord;
    return output;
}

float4 PartColour()
{
    if (ObjectID >= 0 && ObjectID == ObjectIDSelected)
        return ColorSelected;
    if (ObjectID >= 0 && ObjectID == ObjectIDClosest)
        return ColorClosest;
    return RenderType == 1 ? ColorText : Color;
}

float4 PS_Pivora(VS_OUTPUT input) : SV_Target
{
    float4 colour = PartColour();
    if (RenderType == 2 && HasTexture) {
        colour *= Texture.Sample(TextureSampler, input.TexCoord);
        if (ObjectID >= 0 && ObjectID == ObjectIDClosest)
            colour = lerp(colour, TextureOver.Sample(TextureSampler, input.TexCoord), 0.5);
    }
    return colour;
}

#ifdef EFFECT_FILE
technique10 Pivora
{
        pass P0
        {
            SetVertexShader(CompileShader(vs_4_0, VS_Pivora()));
            SetPixelShader(CompileShader(ps_4_0, PS_Pivora()));
        }
}
#endif

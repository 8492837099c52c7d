#version 140
// The texture of unit 0 times the baked light: layer 0 of the lightmap atlas
// page on unit 1, linear colour as the bake stored it.
uniform sampler2D tex;
uniform sampler2DArray tex2;
in vec2 texCoord;
in vec2 lightCoord;
out vec4 fragColor;

void main()
{
    vec4 texel = texture(tex, texCoord);
    fragColor = vec4(texel.rgb * texture(tex2, vec3(lightCoord, 0.0)).rgb, texel.a);
}

#version 130
// The material browser's tile of an array texture: its first layer, shown
// as sRGB like the tiles of plain textures. Array samplers need GLSL 1.30;
// it still takes the varyings of the shared blit vertex shader.
uniform sampler2DArray tex;
varying vec2 texCoord;
varying vec4 vertexColor;

vec3 LinearToSrgb(vec3 c)
{
    c = clamp(c, 0.0, 1.0);
    vec3 low = c * 12.92;
    vec3 high = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
    return mix(low, high, step(vec3(0.0031308), c));
}

void main()
{
    vec4 c = texture(tex, vec3(texCoord, 0.0)) * vertexColor;
    gl_FragColor = vec4(LinearToSrgb(c.rgb), c.a);
}

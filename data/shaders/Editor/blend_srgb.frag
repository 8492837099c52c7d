#version 120
// Shows the frame buffer's linear colour as sRGB for display.
uniform sampler2D tex;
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
    vec4 c = texture2D(tex, texCoord) * vertexColor;
    gl_FragColor = vec4(LinearToSrgb(c.rgb), c.a);
}

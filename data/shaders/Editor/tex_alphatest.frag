#version 120
// As tex.frag, but texels at or below half alpha are dropped, so icons keep
// their cut-out shape without blending.
uniform sampler2D tex;
varying vec2 texCoord;
varying vec4 vertexColor;

void main()
{
    vec4 c = texture2D(tex, texCoord) * vertexColor;
    if (c.a <= 0.5)
        discard;
    gl_FragColor = c;
}

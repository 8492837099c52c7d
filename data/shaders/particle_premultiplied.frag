#version 120
// Particles that add light or blend premultiplied: the texture of unit 0
// times the vertex colour, its colour scaled by its alpha, so that a
// particle fading out (alpha going to 0) adds nothing where it is.
uniform sampler2D tex;
varying vec2 texCoord;
varying vec4 vertexColor;

void main()
{
    vec4 c = texture2D(tex, texCoord) * vertexColor;
    gl_FragColor = vec4(c.rgb * c.a, c.a);
}

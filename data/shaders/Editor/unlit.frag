#version 120
// The texture of unit 0 times the vertex colour.
uniform sampler2D tex;
varying vec2 texCoord;
varying vec4 vertexColor;

void main()
{
    gl_FragColor = texture2D(tex, texCoord) * vertexColor;
}

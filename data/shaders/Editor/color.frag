#version 120
// The vertex colour alone.
varying vec2 texCoord;
varying vec4 vertexColor;

void main()
{
    gl_FragColor = vertexColor;
}

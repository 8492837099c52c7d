// Shaders, programs and uniforms of the render device on Mesa: compile and
// link errors through Mesa's own logs, the attribute and uniform maps, the
// fragment outputs of core contexts, attach and detach rules, uniform
// uploads, and programs built from shader files.
#include "tests/Render/Linux/DeviceFixture.h"

#include "Render/ShaderGLES20.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/TempFolder.h"

using ShaderTest = DeviceTest;
// The suite is parameterised: a test body runs once for each context kind the fixture supplies,
// and GetParam() tells it which one it has. Expectations that hold for core contexts alone must
// therefore branch on kCore.
INSTANTIATE_DEVICE_TESTS(ShaderTest);

// Both attributes stay active after linking, because texCoord feeds the varying that kFragment
// reads. Dropping that use would let the linker remove it and break the expected attribute count
// of 2.
static const char kVertex[] = "attribute vec4 position;\nattribute vec2 texCoord;\nvarying vec2 uv;\n"
                              "void main() { uv = texCoord; gl_Position = position; }\n";
// The shader reads tints[2], the last element, so the linker can't shorten the array, and the
// tests can upload three vectors and read the third one back. The factor scale is used for the
// same reason: an unused uniform has no location.
static const char kFragment[] = "varying vec2 uv;\nuniform vec4 tints[3];\nuniform float scale;\n"
                                "void main() { gl_FragColor = (tints[0] + tints[2]) * uv.x * scale; }\n";

// The sources above use the old attribute, varying and gl_FragColor style. Passing them through
// the wrapper's adapter for their stage lets one text serve the contexts the suite runs on.
static String Adapted(bool vertex, const char* source)
{
    String text = String::StringFromCStr(source);
    return vertex ? OpenGLWrapper::AdaptVertexShader(text) : OpenGLWrapper::AdaptFragmentShader(text);
}

TEST_P(ShaderTest, CreationNamesTheShaderKind)
{
    RenderShader* vertex = device->CreateShader(0);
    // The kind is not limited to 0 and 1: 0 gives a vertex shader, and 5 is expected to give a
    // fragment shader just as 1 does in the later tests.
    RenderShader* fragment = device->CreateShader(5);
    ASSERT_NE(vertex, nullptr);
    ASSERT_NE(fragment, nullptr);
    EXPECT_STREQ(vertex->typeName, "vertex shader");
    EXPECT_STREQ(fragment->typeName, "fragment shader");
    GLint type = 0;
    g_gl.glGetShaderiv(static_cast<ShaderGLES20*>(fragment)->name, GL_SHADER_TYPE, &type);
    EXPECT_EQ(type, GL_FRAGMENT_SHADER);
    // The registry already holds 16 resources when the test body starts, and each of the two
    // shaders adds one. A change in what the device or fixture creates up front shifts the 16.
    EXPECT_EQ(device->registry->GetCount(), 16 + 2);
    delete vertex;
    delete fragment;
}

TEST_P(ShaderTest, CompileErrorCarriesMesasLog)
{
    RenderShader* shader = device->CreateShader(0);
    String broken = Adapted(true, "void main() { gl_Position = undefinedThing; }\n");
    LogLines log;
    // SetSource succeeds even for bad GLSL, since it just hands over text; the error belongs to
    // Compile. A null end pointer is used here with a zero-terminated string.
    ASSERT_TRUE(shader->SetSource(broken.CStr(), nullptr));
    EXPECT_FALSE(shader->Compile());
    ASSERT_EQ(log.lines.size(), 1u);
    // The device's heading and the start of Mesa's log share one line. The "0:" is the beginning
    // of Mesa's source position, and the next check proves that the offending name came through as
    // well.
    EXPECT_NE(log.lines[0].find("shader compile error: 0:"), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[0].find("undefinedThing"), std::string::npos) << log.lines[0];
    // The same object compiles once it has good source; the end pointer cuts the text.
    String good = Adapted(true, kVertex);
    // The trailing garbage would fail to compile if it were read. Passing the start plus
    // good.Length() as the end makes the shader stop exactly where the adapted text ends.
    std::string padded = std::string(good.CStr()) + "garbage that is not GLSL";
    ASSERT_TRUE(shader->SetSource(padded.c_str(), padded.c_str() + good.Length()));
    EXPECT_TRUE(shader->Compile());
    delete shader;
}

TEST_P(ShaderTest, LinkFillsTheMapsAndBindsOutputsOnCoreOnly)
{
    RenderProgram* program = device->CreateProgram();
    String vertex = Adapted(true, kVertex), fragment = Adapted(false, kFragment);
    // The recorder starts after the sources are adapted and before Build, so its counts cover the
    // calls Build makes.
    GlCallRecorder gl;
    ASSERT_TRUE(RenderProgram::Build(program, device.get(), vertex.CStr(), fragment.CStr()));
    // Output locations have to be bound before linking to take effect. Core contexts get four
    // bindings per program, the others none.
    EXPECT_EQ(gl.Count("glBindFragDataLocation("), GetParam() == kCore ? 4 : 0);
    if (GetParam() == kCore) {
        std::string name = std::to_string(static_cast<ProgramGLES20*>(program)->name);
        // Recorded calls print pointer arguments as "p", so the output's name can't be checked
        // here, just that location 0 is bound once on this very program.
        EXPECT_EQ(gl.Count("glBindFragDataLocation(" + name + ", 0, p)"), 1);
    }
    ProgramGLES20* glProgram = static_cast<ProgramGLES20*>(program);
    EXPECT_EQ(glProgram->attributeLocations.Count(), 2);
    EXPECT_EQ(program->GetAttributeLocation("position"), g_gl.glGetAttribLocation(glProgram->name, "position"));
    EXPECT_GE(program->GetAttributeLocation("texCoord"), 0);
    // A name that is not in the map gives -1, the same value OpenGL uses for an unknown attribute.
    EXPECT_EQ(program->GetAttributeLocation("normal"), -1);
    EXPECT_EQ(program->GetUniformLocation("tints"), g_gl.glGetUniformLocation(glProgram->name, "tints"));
    EXPECT_GE(program->GetUniformLocation("tints"), 0);
    // OpenGL accepts both "tints" and "tints[0]" for an array, but the program's own lookup
    // answers to the bare name alone. Callers must leave out the index.
    EXPECT_EQ(program->GetUniformLocation("tints[0]"), -1);
    EXPECT_GE(program->GetUniformLocation("scale"), 0);
    // The program owns its shaders now.
    EXPECT_NE(glProgram->vertexShader, nullptr);
    EXPECT_EQ(glProgram->vertexShader->parent, program);
    int32_t before = device->registry->GetCount();
    delete program;
    // Deleting a program made by Build takes its two shaders along: 1 program + 2 shaders = 3
    // registry entries. Shaders owned this way must not be deleted separately.
    EXPECT_EQ(device->registry->GetCount(), before - 3);
}

TEST_P(ShaderTest, InstanceIdIsNeverAnAttribute)
{
    if (GetParam() != kCore)
        GTEST_SKIP() << "gl_InstanceID needs GLSL 1.40";
    RenderProgram* program = device->CreateProgram();
    String vertex = Adapted(true, "attribute vec4 position;\nvarying float id;\n"
                                  "void main() { id = float(gl_InstanceID); gl_Position = position; }\n");
    String fragment = Adapted(false, "varying float id;\nvoid main() { gl_FragColor = vec4(id); }\n");
    ASSERT_TRUE(RenderProgram::Build(program, device.get(), vertex.CStr(), fragment.CStr()));
    ProgramGLES20* glProgram = static_cast<ProgramGLES20*>(program);
    // OpenGL can list gl_InstanceID among the active attributes although it has no location. The
    // count is the telling check, because the lookup below would give -1 for a stored -1 as well
    // as for a missing entry.
    EXPECT_EQ(glProgram->attributeLocations.Count(), 1);
    EXPECT_EQ(program->GetAttributeLocation("gl_InstanceID"), -1);
    EXPECT_GE(program->GetAttributeLocation("position"), 0);
    delete program;
}

TEST_P(ShaderTest, LinkErrorLogsTheHeadingAndMesasLog)
{
    RenderProgram* program = device->CreateProgram();
    RenderShader* vertex = device->CreateShader(0);
    RenderShader* fragment = device->CreateShader(1);
    String vertexText = Adapted(true, kVertex);
    // A fragment shader without main still compiles, as GLSL looks for the entry point at link
    // time. That puts the failure in Link and not in Compile.
    String fragmentText = Adapted(false, "varying vec2 uv;\nvoid helper() {}\n");
    vertex->SetSource(vertexText.CStr(), nullptr);
    fragment->SetSource(fragmentText.CStr(), nullptr);
    ASSERT_TRUE(vertex->Compile());
    ASSERT_TRUE(fragment->Compile());
    program->AttachShader(vertex);
    program->AttachShader(fragment);
    // Capturing starts after both compiles, so the two lines expected below come from linking
    // alone: first the heading, then Mesa's text naming the absent main.
    LogLines log;
    EXPECT_FALSE(program->Link());
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[0].find("program link error:"), std::string::npos);
    EXPECT_NE(log.lines[1].find("main"), std::string::npos) << log.lines[1];
    EXPECT_EQ(static_cast<ProgramGLES20*>(program)->attributeLocations.Count(), 0);
    // Shaders attached by hand are not owned by the program, unlike those from Build, so the test
    // deletes all three objects itself.
    delete program;
    delete vertex;
    delete fragment;
}

TEST_P(ShaderTest, AttachReplacesAndDestructionDetaches)
{
    RenderProgram* program = device->CreateProgram();
    ProgramGLES20* glProgram = static_cast<ProgramGLES20*>(program);
    RenderShader* first = device->CreateShader(0);
    RenderShader* second = device->CreateShader(0);
    RenderShader* fragment = device->CreateShader(1);
    EXPECT_FALSE(program->AttachShader(nullptr));
    EXPECT_TRUE(program->AttachShader(first));
    // Attaching the same shader again succeeds without a second entry: the shader's list of
    // programs still counts 1.
    EXPECT_TRUE(program->AttachShader(first));
    EXPECT_EQ(first->programs.Count(), 1);
    // A program has one vertex slot, so attaching another vertex shader detaches the old one and
    // removes the program from its list. That is why detaching first fails a few lines below.
    EXPECT_TRUE(program->AttachShader(second));
    EXPECT_EQ(first->programs.Count(), 0);
    EXPECT_EQ(glProgram->vertexShader, second);
    EXPECT_FALSE(program->DetachShader(first));
    EXPECT_TRUE(program->AttachShader(fragment));
    GLint attached = 0;
    g_gl.glGetProgramiv(glProgram->name, GL_ATTACHED_SHADERS, &attached);
    // OpenGL's own count shows that the replacement was a real detach: second and fragment make 2,
    // where a leftover first would make 3.
    EXPECT_EQ(attached, 2);
    // The link between shader and program is kept on both sides. Deleting an attached shader
    // clears the program's pointer, and deleting the program later empties the fragment shader's
    // list, so either may go first.
    delete second;
    EXPECT_EQ(glProgram->vertexShader, nullptr);
    g_gl.glGetProgramiv(glProgram->name, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 1);
    delete program;
    EXPECT_EQ(fragment->programs.Count(), 0);
    delete fragment;
    delete first;
}

TEST_P(ShaderTest, UniformsCheckLocationsAndCountBytes)
{
    RenderProgram* program = device->CreateProgram();
    String vertex = Adapted(true, kVertex), fragment = Adapted(false, kFragment);
    ASSERT_TRUE(RenderProgram::Build(program, device.get(), vertex.CStr(), fragment.CStr()));
    // The setters upload to the current program, so it has to be bound before the first one.
    device->SetProgram(program);
    int32_t tints = program->GetUniformLocation("tints");
    const float values[12] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    device->ResetStatistics();
    GlCallRecorder gl;
    // A count of zero is accepted and still reaches OpenGL, but adds no bytes. The four calls
    // after it fail on a null pointer or a negative location and must leave no trace in the
    // recorded list.
    EXPECT_TRUE(device->SetUniformVec4Array(tints, 0, values));
    EXPECT_FALSE(device->SetUniformVec4Array(tints, 1, nullptr));
    EXPECT_FALSE(device->SetUniformVec4Array(-1, 1, values));
    EXPECT_FALSE(device->SetUniformFloat(-1, 1.0f));
    EXPECT_FALSE(device->SetUniformVec4(tints, nullptr));
    EXPECT_TRUE(device->SetUniformVec4Array(tints, 3, values));
    EXPECT_TRUE(device->SetUniformFloat(program->GetUniformLocation("scale"), 0.5f));
    EXPECT_EQ(gl.calls, (std::vector<std::string>{ "glUniform4fv(" + std::to_string(tints) + ", 0, p)",
                                                   "glUniform4fv(" + std::to_string(tints) + ", 3, p)",
                                                   "glUniform1f(" + std::to_string(program->GetUniformLocation("scale")) +
                                                       ", 0.5)" }));
    DeviceStatistics stats;
    device->GetStatistics(stats);
    // Three vec4 of 16 bytes and one float of 4 make 52. Neither the empty upload nor the rejected
    // ones count.
    EXPECT_EQ(stats.bytesUploaded, 3 * 16 + 4);
    float back[4] = {};
    // The elements of tints sit at consecutive locations here, so tints + 2 is the third vector,
    // values[8] to values[11], whose last component is 12.
    g_gl.glGetUniformfv(static_cast<ProgramGLES20*>(program)->name, tints + 2, back);
    EXPECT_EQ(back[3], 12.0f);
    struct Case { bool (*set)(RenderDevice*, int32_t); int64_t bytes; };
    static const float kMatrix[16] = {};
    static const int32_t kInts[2] = {};
    // Each expected size is count times components times 4 bytes: three vec2 make 3 * 2 * 4 = 24,
    // and one 4x4 matrix makes 64.
    for (const Case& c : { Case{ [](RenderDevice* d, int32_t l) { return d->SetUniformMat4(l, kMatrix, false); }, 64 },
                           { [](RenderDevice* d, int32_t l) { return d->SetUniformMat3Array(l, 2, kMatrix, false); }, 72 },
                           { [](RenderDevice* d, int32_t l) { return d->SetUniformMat2(l, kMatrix, true); }, 16 },
                           { [](RenderDevice* d, int32_t l) { return d->SetUniformVec3(l, kMatrix); }, 12 },
                           { [](RenderDevice* d, int32_t l) { return d->SetUniformVec2Array(l, 3, kMatrix); }, 24 },
                           { [](RenderDevice* d, int32_t l) { return d->SetUniformIntArray(l, 2, kInts); }, 8 },
                           { [](RenderDevice* d, int32_t l) { return d->SetUniformInt(l, 0); }, 4 } }) {
        device->ResetStatistics();
        // Location 1000 names no uniform, yet the setter succeeds and counts the bytes, because it
        // refuses negative locations and leaves the rest to OpenGL.
        EXPECT_TRUE(c.set(device.get(), 1000));
        EXPECT_FALSE(c.set(device.get(), -1));
        device->GetStatistics(stats);
        EXPECT_EQ(stats.bytesUploaded, c.bytes);
    }
    // The uploads to location 1000 leave an OpenGL error pending; reading it here keeps it from
    // surfacing in a later check.
    g_gl.glGetError();
    device->SetProgram(nullptr);
    delete program;
}

// The markers split one file into its shaders; "#line" keeps Mesa's error
// positions on the file's own lines.
TEST_P(ShaderTest, ProgramFilesBuildAndReportFileLines)
{
    TempFolder folder;
    std::string common = "varying vec2 uv;\n";
    std::string vertex = "attribute vec4 position;\nvoid main() { uv = position.xy; gl_Position = position; }\n";
    std::string fragment = "void main() { gl_FragColor = vec4(uv, 0.0, 1.0); }\n";
    // Core sources declare in and out themselves. The varying line can't stay in the shared part
    // there, since uv is an output of one stage and an input of the other, so each stage gets its
    // own declaration after its marker.
    if (GetParam() == kCore) {
        vertex = "in vec4 position;\nvoid main() { uv = position.xy; gl_Position = position; }\n";
        fragment = "out vec4 fragColor;\nvoid main() { fragColor = vec4(uv, 0.0, 1.0); }\n";
        common = "#version 140\n#common\n";
    }
    std::string vertexCommon = GetParam() == kCore ? "out vec2 uv;\n" : "";
    std::string fragmentCommon = GetParam() == kCore ? "in vec2 uv;\n" : "";
    // One marker ends in a carriage return and line feed and the other in a plain line feed, so
    // both line endings have to be recognised.
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("both.glsl"),
                                      common + "#vertex\n" + vertexCommon + vertex + "#fragment\r\n" +
                                          fragmentCommon + fragment));
    RenderProgram* program = device->CreateProgram();
    EXPECT_TRUE(RenderProgram::LoadFromFile(program, device.get(), folder.PathString("both.glsl")));
    EXPECT_GE(program->GetAttributeLocation("position"), 0);
    EXPECT_FALSE(RenderProgram::LoadFromFile(program, device.get(), folder.PathString("missing.glsl")));

    // An error on file line 5 (the line after "#fragment" on line 4).
    std::string broken = GetParam() == kCore ? "#version 140\n#common\nout vec4 fragColor;\n" : "\n\n\n";
    broken += "#fragment\nvoid main() { fragColor = undefinedThing; }\n#vertex\nvoid main() { gl_Position = vec4(0.0); }\n";
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("broken.glsl"), broken));
    LogLines log;
    RenderProgram* other = device->CreateProgram();
    EXPECT_FALSE(RenderProgram::LoadFromFile(other, device.get(), folder.PathString("broken.glsl")));
    ASSERT_EQ(log.Count("shader compile error: "), 1);
    EXPECT_EQ(log.Count("0:5("), 1) << log.lines[0];
    delete other;
    delete program;
}

TEST_P(ShaderTest, LoadFromFilesNeedsBothFiles)
{
    TempFolder folder;
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("a.vert"), Adapted(true, kVertex).CStr()));
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("a.frag"), Adapted(false, kFragment).CStr()));
    RenderProgram* program = device->CreateProgram();
    int32_t before = device->registry->GetCount();
    EXPECT_FALSE(RenderProgram::LoadFromFiles(program, device.get(), folder.PathString("a.vert"),
                                              folder.PathString("none.frag")));
    // The vertex file exists and is valid, but the failed load must leave no shader behind in the
    // registry. The successful load below adds exactly two.
    EXPECT_EQ(device->registry->GetCount(), before);
    EXPECT_TRUE(RenderProgram::LoadFromFiles(program, device.get(), folder.PathString("a.vert"),
                                             folder.PathString("a.frag")));
    EXPECT_EQ(device->registry->GetCount(), before + 2);
    EXPECT_GE(program->GetUniformLocation("scale"), 0);
    EXPECT_TRUE(program->path.IsEmpty());
    delete program;
}

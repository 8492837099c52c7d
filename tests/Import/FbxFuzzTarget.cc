// libFuzzer entry of the FBX reader, built by `make fuzz` only (clang). The
// file extension keeps it out of the test binary. Each input is loaded as a
// scene and, when it loads, used the way the model builder uses it.
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "Import/FbxDocument.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    FbxDocument doc;
    MemoryStream stream(data, int32_t(size));
    if (!doc.ReadBinary(&stream, 1, 0, 0, 0))
        return 0;
    doc.SplitAndRenameBones();
    Geom::Mat4 m;
    for (FbxLimbNode* bone : doc.limbNodes)
        bone->GetLocalMatrix(m);
    Array<double> times;
    for (FbxAnimationLayer* layer : doc.animationLayers) {
        layer->CollectKeyTimes(times);
        for (FbxAnimationCurveNode* node : layer->curveNodes)
            for (double t : times)
                node->Evaluate(t);
    }
    return 0;
}

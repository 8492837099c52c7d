// What the model fuzzer does with one input, shared with the test that
// replays its findings: load it as a model file and, when it loads, use it
// the way the engine does (save it again, sample and compose every
// animation, rebuild the trees and the collision cache).
#pragma once

#include "Core/IO/MemoryStream.h"
#include "engine/resources/ModelFile.h"
#include "engine/resources/SkeletonTransform.h"

#include <cstddef>
#include <cstdint>

// True when the input loaded.
inline bool ExerciseModelFile(const uint8_t* data, size_t size)
{
    if (size > (1u << 24))
        return false;
    RefPtr<Engine::ModelFile> model(new Engine::ModelFile());
    RefPtr<MemoryStream> stream(new MemoryStream(data, int32_t(size)));
    if (!model->Load(stream.Get(), true))
        return false;
    RefPtr<MemoryStream> out(new MemoryStream());
    model->Save(out.Get());
    Engine::SkeletonTransform pose;
    for (const Engine::ModelAnim& anim : model->anims)
        for (double t : { -1.0, 0.0, 0.37, 1e6 }) {
            model->Evaluate(pose, t, model->names[anim.name]);
            model->EvaluateModel(pose);
            pose.ComputeBox(*model);
        }
    model->BuildCollisionTrees(0);
    model->RebuildCollisionCache();
    return true;
}

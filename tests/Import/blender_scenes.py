"""Run inside Blender (blender -b --factory-startup --python blender_scenes.py
-- FOLDER): builds two scenes with Blender's own operators and writes each
with Blender's FBX exporter into FOLDER.

  blender_mesh.fbx     a subdivided, bevelled cube with smooth and flat faces,
                       two materials and two UV layers (the second a scaled
                       copy of the first)
  blender_skinned.fbx  a cylinder skinned to a chain of three bones, with a
                       take of 24 frames that bends them

Units stay at 1 and no axis conversion is asked for beyond the exporter's
defaults; the readers compare what the file holds.
"""
import math
import os
import sys

import bpy

folder = sys.argv[sys.argv.index("--") + 1]


def reset():
    bpy.ops.wm.read_factory_settings(use_empty=True)


def export(name, **options):
    bpy.ops.export_scene.fbx(filepath=os.path.join(folder, name), use_selection=False, bake_anim=False,
                             add_leaf_bones=False, **options)


def mesh_scene():
    reset()
    bpy.ops.mesh.primitive_cube_add(size=2)
    cube = bpy.context.active_object
    bpy.ops.object.mode_set(mode="EDIT")
    bpy.ops.mesh.subdivide(number_cuts=2)
    bpy.ops.mesh.select_all(action="SELECT")
    bpy.ops.uv.smart_project()
    bpy.ops.object.mode_set(mode="OBJECT")
    for i, polygon in enumerate(cube.data.polygons):
        polygon.use_smooth = i % 3 == 0
        polygon.material_index = i % 2
    for name in ("Stone", "Wood"):
        cube.data.materials.append(bpy.data.materials.new(name))
    first = cube.data.uv_layers[0]
    second = cube.data.uv_layers.new(name="Lightmap")
    for a, b in zip(first.data, second.data):
        b.uv = (0.25 + 0.5 * a.uv[0], 0.25 + 0.5 * a.uv[1])
    cube.data.uv_layers.active_index = 0
    export("blender_mesh.fbx")


def skinned_scene():
    reset()
    bpy.ops.mesh.primitive_cylinder_add(vertices=8, radius=0.5, depth=3, location=(0, 0, 1.5))
    body = bpy.context.active_object
    bpy.ops.object.mode_set(mode="EDIT")
    bpy.ops.mesh.select_all(action="SELECT")
    bpy.ops.mesh.subdivide(number_cuts=2)
    bpy.ops.uv.cylinder_project()
    bpy.ops.object.mode_set(mode="OBJECT")
    bpy.ops.object.armature_add(location=(0, 0, 0))
    rig = bpy.context.active_object
    bpy.ops.object.mode_set(mode="EDIT")
    bones = rig.data.edit_bones
    root = bones[0]
    root.name = "Root"
    root.head, root.tail = (0, 0, 0), (0, 0, 1)
    middle = bones.new("Middle")
    middle.head, middle.tail, middle.parent = (0, 0, 1), (0, 0, 2), root
    tip = bones.new("Tip")
    tip.head, tip.tail, tip.parent = (0, 0, 2), (0, 0, 3), middle
    bpy.ops.object.mode_set(mode="OBJECT")
    body.select_set(True)
    rig.select_set(True)
    bpy.context.view_layer.objects.active = rig
    bpy.ops.object.parent_set(type="ARMATURE_AUTO")
    bpy.ops.object.mode_set(mode="POSE")
    scene = bpy.context.scene
    scene.frame_start, scene.frame_end = 0, 24
    for k, name in enumerate(("Root", "Middle", "Tip")):
        bone = rig.pose.bones[name]
        bone.rotation_mode = "XYZ"
        for frame in (0, 12, 24):
            bone.rotation_euler = (math.radians(20 * (k + 1) * math.sin(frame / 24 * math.pi)), 0,
                                   math.radians(5 * k * frame / 24))
            bone.keyframe_insert("rotation_euler", frame=frame)
    bpy.ops.object.mode_set(mode="OBJECT")
    bpy.ops.export_scene.fbx(filepath=os.path.join(folder, "blender_skinned.fbx"), use_selection=False,
                             bake_anim=True, bake_anim_use_all_actions=False, bake_anim_use_nla_strips=False,
                             bake_anim_step=1.0, bake_anim_simplify_factor=0.0, add_leaf_bones=False)


mesh_scene()
skinned_scene()
print("written")

# Whole lightmap bakes at several worker counts, with Embree's ray rate on
# the same scene as the anchor of the bounce stage.
set(BENCH_LIBS engineexport BrushBuilders)
set(EMBREE_ABSENT_NOTE "Embree not found: LightmapBakeBench prints the bakes without a ray anchor")
include(${CMAKE_CURRENT_LIST_DIR}/Embree.cmake)

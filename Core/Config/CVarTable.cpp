// The configuration variables of the shared library and the editor, in
// registration order (the order of the lines of a saved file). Readers in
// other modules declare the object they use, e.g.
//     extern IntCVar cv_debug_port;
// Also the thread-local random generator state that every random generator
// of the engine starts from.
#include "Core/Config/CVar.h"
#include "Core/Crypto/Random128.h"

IntCVar cv_reduce_cpu_workload("reduce_cpu_workload", 1, 1);
IntCVar cv_jit_plugins("jit_plugins", 1, 0);
IntCVar cv_resolution_scale_percent("resolution_scale_percent", 1, 0);
IntCVar cv_resolution_scale_sharpen("resolution_scale_sharpen", 1, 1);
StringCVar cv_recent_files("recent_files", 1, "");
StringCVar cv_automount("automount", 0, "");
StringCVar cv_mods("mods", 0, "");
StringCVar cv_ed_new_map_template("ed_new_map_template", 0, "");
StringCVar cv_script_vm("script_vm", 0, "debug");
IntCVar cv_script_runtime_checks("script_runtime_checks", 0, 1);
// Taken backward branches and calls that script set-up code (global
// constructors and destructors, plug-in registration) may make before it
// is stopped with a script error; 0 means no limit.
IntCVar cv_script_init_steps("script_init_steps", 0, 200000000);
// Bytes by which script set-up code may grow its strings before it is
// stopped with a script error; 0 means no limit beyond the per-string cap.
IntCVar cv_script_init_bytes("script_init_bytes", 0, 64 << 20);
StringCVar cv_game_class("game_class", 0, "DefaultGame");
StringCVar cv_debug_ip("debug_ip", 0, "127.0.0.1");
IntCVar cv_debug_port("debug_port", 0, 27100);
IntCVar cv_debug_compress("debug_compress", 0, 0);
// Debugger connections served at once; further ones are closed at once.
IntCVar cv_debug_max_connections("debug_max_connections", 0, 8);
StringCVar cv_save_folder_mod("save_folder_mod", 4, "");
IntCVar cv_s_mastervol("s_mastervol", 1, 50);
IntCVar cv_s_musicvol("s_musicvol", 1, 50);
IntCVar cv_s_soundvol("s_soundvol", 1, 100);
IntCVar cv_s_trace("s_trace", 1, 1);
IntCVar cv_i_mouse_sensitivity_ui("i_mouse_sensitivity_ui", 1, 8);
FloatCVar cv_i_mouse_vertical_sensitivity_scale_ui("i_mouse_vertical_sensitivity_scale_ui", 1, 1.0f);
IntCVar cv_difficulty("difficulty", 1, 2);
IntCVar cv_s_music_jump("s_music_jump", 0, -1);
IntCVar cv_s_reload_sdefs("s_reload_sdefs", 0, 0);
IntCVar cv_d_tick("d_tick", 0, 0);
FloatCVar cv_smooth_delta("smooth_delta", 0, 1.0f);
FloatCVar cv_smooth_debt("smooth_debt", 0, 0.1f);
IntCVar cv_script_show_bytecode("script_show_bytecode", 0, 0);
IntCVar cv_script_show_types("script_show_types", 0, 0);
IntCVar cv_script_dump_jit("script_dump_jit", 0, 0);
StringCVar cv_active_mods("active_mods", 1, "");
StringCVar cv_mods_order("mods_order", 1, "");
IntCVar cv_r_maxdecals("r_maxdecals", 0, 4096);
IntCVar cv_r_reload_shaders("r_reload_shaders", 0, 0);
IntCVar cv_r_reload_pdefs("r_reload_pdefs", 0, 0);
IntCVar cv_r_reload_materials("r_reload_materials", 0, 0);
IntCVar cv_r_opt_shadow_materials("r_opt_shadow_materials", 0, 1);
IntCVar cv_r_tick_opts("r_tick_opts", 0, 1);
FloatCVar cv_r_foliage_range("r_foliage_range", 1, 100.0f);
IntCVar cv_r_no_spec_buffer("r_no_spec_buffer", 4, 0);
IntCVar cv_r_no_norm_buffer("r_no_norm_buffer", 4, 0);
IntCVar cv_r_sky_frustum("r_sky_frustum", 0, 1);
IntCVar cv_r_workaround_depth_driver_bug("r_workaround_depth_driver_bug", 1, 0);
IntCVar cv_r_navmesh("r_navmesh", 0, -1);
IntCVar cv_r_drawpaths("r_drawpaths", 0, 0);
IntCVar cv_r_nav("r_nav", 0, 0);
IntCVar cv_r_nav_trace("r_nav_trace", 0, 0);
IntCVar cv_nav_predict("nav_predict", 0, 1);
FloatCVar cv_nav_goal_cos_bounds("nav_goal_cos_bounds", 0, 0.99f);
IntCVar cv_r_drawportals("r_drawportals", 0, 0);
IntCVar cv_r_refinepvs("r_refinepvs", 0, 1);
IntCVar cv_r_maskrefinepvs("r_maskrefinepvs", 0, 1);
IntCVar cv_r_cullcone("r_cullcone", 0, 1);
IntCVar cv_r_dynamicpvs("r_dynamicpvs", 0, 1);
IntCVar cv_r_optskyrect("r_optskyrect", 0, 1);
IntCVar cv_r_mirrorpvs("r_mirrorpvs", 0, 1);
IntCVar cv_r_shadowmap_quality_shift("r_shadowmap_quality_shift", 1, 0);
IntCVar cv_r_omni_shadows("r_omni_shadows", 1, 1);
IntCVar cv_r_max_omni_shadows("r_max_omni_shadows", 1, 16);
IntCVar cv_r_wireframe("r_wireframe", 0, 0);
IntCVar cv_r_colorize_polys("r_colorize_polys", 0, 0);
IntCVar cv_r_collision("r_collision", 0, 0);
IntCVar cv_r_colorize_islands("r_colorize_islands", 0, 0);
IntCVar cv_r_depth_prepass("r_depth_prepass", 1, 1);
IntCVar cv_r_depth_prepass_models("r_depth_prepass_models", 0, 0);
IntCVar cv_r_depth_prepass_sky("r_depth_prepass_sky", 0, 1);
IntCVar cv_r_particle_lod("r_particle_lod", 0, 1);
IntCVar cv_r_ground_shadows("r_ground_shadows", 1, 1);
StringCVar cv_ed_default_player_class("ed_default_player_class", 0, "");
IntCVar cv_r_glflush_after_buffer_update("r_glflush_after_buffer_update", 1, 0);
IntCVar cv_s_logstreaminglags("s_logstreaminglags", 0, 0);
IntCVar cv_s_no_wasapi("s_no_wasapi", 0, 0);
IntCVar cv_r_renderdoc("r_renderdoc", 0, 0);
IntCVar cv_gl_debug_context("gl_debug_context", 0, 0);
IntCVar cv_gl_debug_context_ignore_notifications("gl_debug_context_ignore_notifications", 0, 1);
FloatCVar cv_i_gamepad_deadzone("i_gamepad_deadzone", 1, 0.25f);
FloatCVar cv_i_gamepad_vibration("i_gamepad_vibration", 1, 0.5f);
IntCVar cv_r_assume_dxt("r_assume_dxt", 0, 0);
IntCVar cv_r_assume_rgtc("r_assume_rgtc", 0, 0);

// The state of the calling thread's engine random generator, at the fixed
// seed until its owner seeds it.
thread_local Random128 t_engineRandom = [] {
    Random128 random;
    random.SeedFixed();
    return random;
}();

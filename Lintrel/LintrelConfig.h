// Lintrel's settings and its configuration files. Every setting is a
// configuration variable registered by a static initialiser; three files feed
// them at start-up ("Lintrel.cfg", "Lintrel_user.cfg",
// "Lintrel_user_global.cfg", later files winning). Variables of flag 1 go to
// the user file, written once a minute after the first change (the deferred
// save below); variables of flag 2 go to the user-global file, written at an
// accepted close. Main thread only.
#pragma once

#include "Core/Config/CVar.h"
#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdint>

extern IntCVar cv_resolution_scale_percent;
extern IntCVar cv_resolution_scale_sharpen;
extern IntCVar cv_tab_size;
extern IntCVar cv_show_toolbar;
extern IntCVar cv_show_whitespace;
extern StringCVar cv_indent_mode;
extern StringCVar cv_syntax_theme;
extern StringCVar cv_open_files;
extern StringCVar cv_active_file;
extern StringCVar cv_tab_filter;
extern StringCVar cv_file_filter;
extern StringCVar cv_watches;
extern StringCVar cv_debug_ip;
extern IntCVar cv_debug_port;
extern IntCVar cv_debug_compress;

extern const char* const kLintrelConfigFile;      // "Lintrel.cfg"
extern const char* const kLintrelUserConfigFile;  // "Lintrel_user.cfg"
extern const char* const kLintrelGlobalConfigFile; // "Lintrel_user_global.cfg"

// The three files in order; a missing file is skipped.
void LoadLintrelConfig();

// The delayed write of the user file. [countdown: s, <= 0 = nothing pending]
struct DeferredConfigSave {
    float countdown = 0.0f;

    // Arms a 60 s countdown unless one is already running.
    void Schedule();
    bool IsPending() const { return countdown > 0.0f; }
    // Runs the countdown by one frame; writes the user file when it ends.
    // True when it wrote.
    bool Step(float dt);
    // Shutdown: writes the user file at once when a save is pending.
    bool Flush();
};

// True when the path names a document file worth remembering: not empty,
// not a pseudo-path beginning with '*', and present on disk.
bool IsRememberedPath(const String& path);
// The open-file list: each remembered path followed by code point 0.
String BuildOpenFileList(const Array<String>& paths);
// The user-global state, written to its file with mask 2. The caller
// leaves this out in viewer mode.
bool SaveGlobalState(const String& watchText, const String& activePath, const Array<String>& documentPaths);
